// The pairing and explaining of unmatched names.
#include "walk/NamePairing.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "checks/NameForms.h"
#include "system/FileSystems.h"

namespace kelvara {
namespace {

// The form of `name` that pairs under `rules`; none when it pairs with nothing.
std::optional<std::string> PairingForm(std::string_view name, const NameRules& rules) {
  if (rules.ignoreCase) return FoldedForm(name, rules.unicodeForms);
  return ComposedForm(name);
}

// The names of one side by a form of theirs, each list in byte order.
using ByForm = std::unordered_map<std::string, std::vector<std::string_view>>;

void Sort(ByForm& index) {
  for (auto& [form, names] : index) std::sort(names.begin(), names.end());
}

}  // namespace

NamePairing::NamePairing(std::vector<std::string> first, std::vector<std::string> second,
                         const NameRules& rules) {
  const std::vector<std::string>* names[2] = {&first, &second};
  std::unordered_set<std::string_view> all[2];
  for (int side : {0, 1}) all[side].insert(names[side]->begin(), names[side]->end());
  std::vector<std::string_view> unmatched[2];
  for (int side : {0, 1})
    for (const std::string& name : *names[side])
      if (!all[1 - side].contains(name)) unmatched[side].push_back(name);

  if (rules.Pairs()) {
    std::unordered_map<std::string, std::vector<std::string_view>> groups[2];
    for (int side : {0, 1})
      for (std::string_view name : unmatched[side])
        if (std::optional<std::string> form = PairingForm(name, rules))
          groups[side][*form].push_back(name);
    for (auto& [form, firsts] : groups[0]) {
      auto found = groups[1].find(form);
      if (found == groups[1].end()) continue;
      std::vector<std::string_view>& seconds = found->second;
      std::sort(firsts.begin(), firsts.end());
      std::sort(seconds.begin(), seconds.end());
      for (std::size_t i = 0; i < std::min(firsts.size(), seconds.size()); ++i) {
        const NameMatch match = ComposedForm(firsts[i]) == ComposedForm(seconds[i])
                                    ? NameMatch::UnicodeForm
                                    : NameMatch::Case;
        partners_[0][std::string(firsts[i])] = {std::string(seconds[i]), match, true};
        partners_[1][std::string(seconds[i])] = {std::string(firsts[i]), match, true};
      }
    }
  }

  // The others are explained by a name of the other side that is the same in NFC, or else
  // under case folding; one without an exact counterpart comes first, so that a MISSING
  // name points to the EXTRA one that it is.
  bool anyLeft = false;
  for (int side : {0, 1})
    for (std::string_view name : unmatched[side])
      anyLeft = anyLeft || !partners_[side].contains(std::string(name));
  if (!anyLeft) return;
  ByForm composed[2], folded[2];
  for (int side : {0, 1}) {
    for (const std::string& name : *names[side]) {
      if (std::optional<std::string> form = ComposedForm(name))
        composed[side][*form].push_back(name);
      if (std::optional<std::string> form = FoldedForm(name, true))
        folded[side][*form].push_back(name);
    }
    Sort(composed[side]);
    Sort(folded[side]);
  }
  const auto pick = [&](int side, const std::vector<std::string_view>& candidates,
                        std::string_view name) -> std::optional<std::string_view> {
    std::optional<std::string_view> chosen;
    for (std::string_view candidate : candidates) {
      if (candidate == name) continue;
      if (!all[1 - side].contains(candidate)) return candidate;
      if (!chosen) chosen = candidate;
    }
    return chosen;
  };
  for (int side : {0, 1}) {
    const int other = 1 - side;
    for (std::string_view name : unmatched[side]) {
      if (partners_[side].contains(std::string(name))) continue;
      std::optional<std::string_view> alike;
      NameMatch match = NameMatch::UnicodeForm;
      if (std::optional<std::string> form = ComposedForm(name)) {
        if (auto found = composed[other].find(*form); found != composed[other].end())
          alike = pick(other, found->second, name);
      }
      if (!alike) {
        match = NameMatch::Case;
        if (std::optional<std::string> form = FoldedForm(name, true))
          if (auto found = folded[other].find(*form); found != folded[other].end())
            alike = pick(other, found->second, name);
      }
      if (alike) partners_[side][std::string(name)] = {std::string(*alike), match, false};
    }
  }
}

const NamePartner* NamePairing::Partner(int side, std::string_view name) const {
  auto found = partners_[side].find(std::string(name));
  return found == partners_[side].end() ? nullptr : &found->second;
}

bool FoldsCase(Platform& platform, FileSystems& fileSystems, int fd) {
  FileStatus status;
  if (platform.StatOpen(fd, &status) != 0) return false;
  const std::string type = fileSystems.Type(platform, status.device);
  for (std::string_view folding : {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk",
                                   "fuse.fusefat", "fuse.dosfs", "fuse.exfat", "cifs", "smb3"})
    if (type == folding) return true;
  return platform.HasCaseFoldFlag(fd);
}

}  // namespace kelvara
