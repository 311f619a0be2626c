// The pairing and explaining of unmatched names.
#include "walk/NamePairing.h"

#include <algorithm>
#include <map>

#include "checks/NameForms.h"
#include "system/FileSystems.h"

namespace kelvara {
namespace {

// The form of `name` that pairs under `rules`; none when it pairs with nothing.
std::optional<std::string> PairingForm(std::string_view name, const NameRules& rules) {
  // Ignoring case, names pair by their folded form, with Unicode forms folded only if the rules
  // ask. Otherwise they pair by their NFC form. A name that is not valid UTF-8 gets none.
  if (rules.ignoreCase) return FoldedForm(name, rules.unicodeForms);
  return ComposedForm(name);
}

// Whether the plain ASCII `name`, folded, is `folded`.
bool FoldsTo(std::string_view name, const std::optional<std::string>& folded) {
  // ASCII lowercasing keeps the length, so a form of another length cannot match. For example,
  // "ReadMe" and "readme" are then compared byte by byte.
  if (!folded || folded->size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != (*folded)[i]) return false;
  }
  return true;
}

// The names of one side by a form of theirs, each list in byte order.
using ByForm = std::unordered_map<std::string, std::vector<std::string_view>>;

// Byte order lets the pairing and pick see each group in the same order whatever order the listing
// gave.
void Sort(ByForm& index) {
  for (auto& [form, names] : index) std::sort(names.begin(), names.end());
}

}  // namespace

// Each call counts toward FormsWorkedOut. With rules that do not pair, the pairing form stays
// empty and so matches nothing.
NamePairing::Forms NamePairing::FormsOf(std::string_view name) {
  ++formsWorkedOut_;
  Forms forms{ComposedForm(name), FoldedForm(name, true), std::nullopt};
  if (rules_.Pairs()) forms.pairing = PairingForm(name, rules_);
  return forms;
}

bool NamePairing::SharesAForm(std::string_view name, const Forms& forms) {
  // A plain ASCII name is checked without FormsOf, so it adds nothing to formsWorkedOut_.
  if (IsPlainAscii(name)) {
    // Its own NFC form, and folded by ASCII letters alone.
    if (forms.composed == name || FoldsTo(name, forms.folded)) return true;
    // Under ignoreCase the pairing form is a fold, checked by ASCII lowercasing. Otherwise it is
    // the NFC form, which for plain ASCII is the name itself.
    return forms.pairing &&
           (rules_.ignoreCase ? FoldsTo(name, forms.pairing) : forms.pairing == name);
  }
  // Each test needs the form on this name's side, so two empty forms never count as shared.
  const Forms own = FormsOf(name);
  return (own.composed && own.composed == forms.composed) ||
         (own.folded && own.folded == forms.folded) ||
         (own.pairing && own.pairing == forms.pairing);
}

bool NamePairing::Gather(int side, const Forms& forms, const NameLister& list,
                         std::vector<std::string>* out) {
  Side& held = sides_[side];
  // A held side answers from memory, with no listing and nothing added to listings_.
  if (held.held) {
    for (const std::string& name : held.names)
      if (SharesAForm(name, forms)) out->push_back(name);
    return true;
  }
  // The first listing of a side keeps its names while they are few.
  bool keep = !held.listed;
  // The byte count estimates memory as the name's bytes plus one string object per name.
  std::size_t bytes = 0;
  std::vector<std::string> all;
  const bool listed = list(side, [&](std::string_view name) {
    if (SharesAForm(name, forms)) out->emplace_back(name);
    if (!keep) return;
    bytes += name.size() + sizeof(std::string);
    // Past 256 KiB the names kept so far are dropped and the swap frees their memory. Matching
    // names still go to out for the rest of the listing.
    if (bytes > kHeldBytesAtMost) {
      keep = false;
      std::vector<std::string>().swap(all);
    } else {
      all.emplace_back(name);
    }
  });
  // A failed listing leaves the side unmarked, so the next call tries again to keep it.
  if (!listed) return false;
  held.listed = true;
  if (keep) {
    held.held = true;
    held.names = std::move(all);
  } else {
    // Only listings of sides too large to hold count toward kListingsAtMost.
    ++listings_;
  }
  return true;
}

const NamePartner* NamePairing::Partner(int side, std::string_view name, const NameLister& list) {
  // The result is copied into answer_, so the returned pointer is good only until the next call
  // overwrites it.
  const auto answer = [this](const std::optional<NamePartner>& found) -> const NamePartner* {
    answer_ = found;
    return answer_ ? &*answer_ : nullptr;
  };
  // A cached entry can be an empty optional, a remembered "nothing", which returns nullptr without
  // listing.
  if (auto known = answers_[side].find(std::string(name)); known != answers_[side].end())
    return answer(known->second);
  if (whole_) return answer(std::nullopt);  // held whole, every answer is known
  // After 8 listings of sides not held, both folders are listed in full and Work runs once over
  // every name. The side caches are then cleared, and the recursive call answers from answers_ or
  // through whole_.
  if (listings_ >= kListingsAtMost) {
    // Many names asked about in large folders: both held whole, each name's forms once.
    std::vector<std::string> names[2];
    for (int s : {0, 1})
      if (!list(s, [&names, s](std::string_view n) { names[s].emplace_back(n); })) return nullptr;
    Partners worked[2];
    Work(names[0], names[1], worked);
    // On a stop whole_ stays false, but answers_ is left as it was.
    if (Stopped()) return nullptr;
    whole_ = true;
    for (int s : {0, 1}) {
      answers_[s].clear();
      for (auto& [n, partner] : worked[s]) answers_[s].emplace(n, std::move(partner));
      sides_[s] = Side{};
    }
    return Partner(side, name, list);
  }

  // Only the names that share a form with this one can pair with it or explain it; the
  // other side first, which most often holds none.
  const Forms forms = FormsOf(name);
  // Tells whether this call needed a listing that counted.
  const int before = listings_;
  std::vector<std::string> found[2];
  if (!Gather(1 - side, forms, list, &found[1 - side])) return nullptr;
  std::optional<NamePartner> partner;
  Partners worked[2];
  // With nothing on the other side, the name has no partner and its own side need not be listed.
  if (!found[1 - side].empty()) {
    if (!Gather(side, forms, list, &found[side])) return nullptr;
    // Work gets only the names that share a form with this one. Names outside that set share no
    // form with it, so they can neither pair with it nor explain it.
    Work(found[0], found[1], worked);
    if (auto it = worked[side].find(std::string(name)); it != worked[side].end())
      partner = it->second;
  }
  // What took a listing is kept; what the held names answer is worked out again.
  if (listings_ != before) {
    // The answer is stored even when empty, so asking again for this name costs no listing.
    answers_[side][std::string(name)] = partner;
    // A pairing is both names' answer: their group is the same.
    if (partner && partner->paired)
      answers_[1 - side][partner->name] = worked[1 - side][partner->name];
  }
  return answer(partner);
}

// Works in stages: name sets, then unmatched names, then pairing by form, then explanations. A
// stop returns at once and leaves out partly filled.
void NamePairing::Work(const std::vector<std::string>& first,
                       const std::vector<std::string>& second, Partners out[2]) {
  const std::vector<std::string>* names[2] = {&first, &second};
  // These views point into first and second, which must outlive the sets.
  std::unordered_set<std::string_view> all[2];
  for (int side : {0, 1}) {
    all[side].reserve(names[side]->size());
    for (const std::string& name : *names[side]) {
      if (Stopped()) return;
      all[side].insert(name);
    }
  }
  std::vector<std::string_view> unmatched[2];
  for (int side : {0, 1})
    for (const std::string& name : *names[side]) {
      if (Stopped()) return;
      // A name with an exact counterpart is already matched and plays no part in pairing.
      if (!all[1 - side].contains(name)) unmatched[side].push_back(name);
    }

  if (rules_.Pairs()) {
    std::unordered_map<std::string, std::vector<std::string_view>> groups[2];
    for (int side : {0, 1})
      for (std::string_view name : unmatched[side]) {
        if (Stopped()) return;
        // A name that is not valid UTF-8 gets no pairing form and joins no group.
        if (std::optional<std::string> form = PairingForm(name, rules_))
          groups[side][*form].push_back(name);
      }
    for (auto& [form, firsts] : groups[0]) {
      auto found = groups[1].find(form);
      if (found == groups[1].end()) continue;
      std::vector<std::string_view>& seconds = found->second;
      // Pairing goes first with first in byte order. With ignoreCase, firsts {"README", "readme"}
      // and seconds {"Readme"} pair "README" with "Readme", because 'R' sorts before 'r'; "readme"
      // is left to be explained.
      std::sort(firsts.begin(), firsts.end());
      std::sort(seconds.begin(), seconds.end());
      for (std::size_t i = 0; i < std::min(firsts.size(), seconds.size()); ++i) {
        // Equal NFC forms mean the names differ only in Unicode form; otherwise they differ by
        // case.
        const NameMatch match = ComposedForm(firsts[i]) == ComposedForm(seconds[i])
                                    ? NameMatch::UnicodeForm
                                    : NameMatch::Case;
        out[0][std::string(firsts[i])] = {std::string(seconds[i]), match, true};
        out[1][std::string(seconds[i])] = {std::string(firsts[i]), match, true};
      }
    }
  }

  // The others are explained by a name of the other side that is the same in NFC, or else
  // under case folding; one without an exact counterpart comes first, so that a MISSING
  // name points to the EXTRA one that it is.
  bool anyLeft = false;
  for (int side : {0, 1})
    for (std::string_view name : unmatched[side]) {
      if (Stopped()) return;
      anyLeft = anyLeft || !out[side].contains(std::string(name));
    }
  // When every unmatched name was paired, the explanation indexes are not built.
  if (!anyLeft) return;
  // The indexes hold every name, exact matches too, so an explanation may name one that has an
  // exact counterpart.
  ByForm composed[2], folded[2];
  for (int side : {0, 1}) {
    for (const std::string& name : *names[side]) {
      if (Stopped()) return;
      if (std::optional<std::string> form = ComposedForm(name))
        composed[side][*form].push_back(name);
      if (std::optional<std::string> form = FoldedForm(name, true))
        folded[side][*form].push_back(name);
    }
    Sort(composed[side]);
    Sort(folded[side]);
  }
  // Skips the name itself and returns the first candidate in byte order that the asking side does
  // not list. If every candidate is listed there, it returns the first candidate anyway.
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
      if (Stopped()) return;
      if (out[side].contains(std::string(name))) continue;
      std::optional<std::string_view> alike;
      // The NFC index is tried first; only when it gives nothing is the folded index tried, with
      // the match kind switched to Case.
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
      // Marked not paired: it only explains why the name has no match.
      if (alike) out[side][std::string(name)] = {std::string(*alike), match, false};
    }
  }
}

// A pair held whole keeps its names in answers_, since its side caches were cleared.
std::size_t NamePairing::NamesHeld() const {
  std::size_t held = answers_[0].size() + answers_[1].size();
  for (const Side& side : sides_) held += side.names.size();
  return held;
}

bool NamePairing::ReadMerges(const NameLister& list) {
  // Set before listing, so a failed read still counts as read.
  mergesRead = true;
  std::vector<std::string> names[2];
  for (int side : {0, 1})
    if (!list(side, [&names, side](std::string_view n) { names[side].emplace_back(n); }))
      return false;
  std::unordered_set<std::string_view> listed[2];
  for (int side : {0, 1}) listed[side].insert(names[side].begin(), names[side].end());
  // The first tree's names that the second does not list, by the form they fold to.
  std::map<std::string, std::vector<std::string_view>> unlisted;
  for (const std::string& name : names[0]) {
    if (Stopped()) return false;
    // Groups the first tree's names that the second does not list by their folded form; a name
    // that does not fold is left out.
    if (!listed[1].contains(name))
      if (std::optional<std::string> folded = FoldedForm(name, true))
        unlisted[*folded].push_back(name);
  }
  if (unlisted.empty()) return true;
  // If kept is missing from the first tree, the first unlisted name in byte order is the one the
  // lookup found as kept, and the rest are merged. For example, unlisted {"A.TXT", "a.txt"} and
  // kept "A.txt" give listedAs_ "A.TXT" and mergedInto_ "a.txt". If the first tree holds kept, the
  // whole group merges into it.
  for (const std::string& kept : names[1]) {
    if (Stopped()) return false;
    const std::optional<std::string> folded = FoldedForm(kept, true);
    auto group = folded ? unlisted.find(*folded) : unlisted.end();
    if (group == unlisted.end()) continue;
    std::vector<std::string_view>& alike = group->second;
    std::sort(alike.begin(), alike.end());
    std::size_t i = 0;
    if (!listed[0].contains(kept)) {
      pairedByLookup_.emplace(kept);
      listedAs_.emplace(alike[i++], kept);
    }
    for (; i < alike.size(); ++i) mergedInto_.emplace(alike[i], kept);
    // The group is erased so that it is given to only one of the second folder's names.
    unlisted.erase(group);
  }
  return true;
}

const std::string* NamePairing::MergedInto(std::string_view name) const {
  auto found = mergedInto_.find(std::string(name));
  return found == mergedInto_.end() ? nullptr : &found->second;
}

const std::string* NamePairing::ListedAs(std::string_view name) const {
  auto found = listedAs_.find(std::string(name));
  return found == listedAs_.end() ? nullptr : &found->second;
}

// A status that cannot be read gives false: the folder is not known to fold case.
bool FoldsCase(Platform& platform, FileSystems& fileSystems, int fd) {
  FileStatus status;
  if (platform.StatOpen(fd, &status) != 0) return false;
  const std::string type = fileSystems.Type(platform, status.device);
  for (std::string_view folding : {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk",
                                   "fuse.fusefat", "fuse.dosfs", "fuse.exfat", "cifs", "smb3"})
    if (type == folding) return true;
  // No listed file-system type matched, so the casefold flag decides.
  return platform.HasCaseFoldFlag(fd);
}

}  // namespace kelvara
