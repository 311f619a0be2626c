// Following the name of a manifest to what it leads to.
#include "manifest/ManifestTarget.h"

#include <cerrno>

namespace kelvara {
namespace {

// As many links in a row as the kernel follows in one path (its MAXSYMLINKS).
constexpr int kLongestChain = 40;

ManifestTarget::Kind KindOf(const FileStatus& status) {
  if (status.IsRegular()) return ManifestTarget::Kind::Regular;
  if (status.IsFolder()) return ManifestTarget::Kind::Folder;
  return ManifestTarget::Kind::Stream;
}

// The link `link`'s target text `target` as a path from where `link` is.
std::string Beside(const std::string& link, const std::string& target) {
  if (target.starts_with('/')) return target;
  const std::size_t slash = link.rfind('/');
  return slash == std::string::npos ? target : link.substr(0, slash + 1) + target;
}

}  // namespace

int FindManifestTarget(const std::string& file, Platform& platform, ManifestTarget* out) {
  *out = ManifestTarget{};
  out->path = file;
  FileStatus own;
  if (const int err = platform.Stat(kCurrentFolder, file.c_str(), false, &own))
    return err == ENOENT ? 0 : err;
  if (!own.IsLink()) {
    out->kind = KindOf(own);
    out->status = own;
    return 0;
  }
  out->link = true;
  FileStatus lead;
  const int leadErr = platform.Stat(kCurrentFolder, file.c_str(), true, &lead);
  if (leadErr != 0 && leadErr != ENOENT) return leadErr;
  // Where the chain ends by the links' texts, as long as that is where the kernel goes.
  std::string path = file;
  for (int hop = 0; hop < kLongestChain; ++hop) {
    std::string target;
    if (platform.ReadLink(kCurrentFolder, path.c_str(), &target) != 0 || target.empty()) break;
    path = Beside(path, target);
    FileStatus step;
    const int err = platform.Stat(kCurrentFolder, path.c_str(), false, &step);
    if (err == ENOENT && leadErr == ENOENT) {
      out->path = path;  // a link that leads nowhere yet: the file is made where it leads
      return 0;
    }
    if (err != 0) break;
    if (step.IsLink()) continue;
    if (leadErr != 0 || step.device != lead.device || step.inode != lead.inode) break;
    out->kind = KindOf(step);
    out->status = step;
    out->path = path;
    return 0;
  }
  if (leadErr != 0) return leadErr;
  // A link whose text does not say where it leads (a descriptor's link in /proc names a
  // pipe, or a file that is gone): what it leads to is reached through it alone.
  out->kind = lead.IsFolder() ? ManifestTarget::Kind::Folder : ManifestTarget::Kind::Stream;
  out->status = lead;
  return 0;
}

}  // namespace kelvara
