// Fuzz target for the manifest reader: any bytes must be read or refused without a fault,
// an overflow or a hang, as they are, and with the last line made anew for the lines before
// it (as an edit on purpose would), so that the fuzzer reaches past the checksum. A manifest
// that is read must hold a tree whose every folder's entries read again from the file, and
// can each be looked up again by its name.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "manifest/ManifestReader.h"
#include "manifest/RecordedTree.h"
#include "system/Sha256.h"

namespace {

// A file in memory that the reader opens by name, as it opens any manifest.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("manifest", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    name_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { close(fd_); }
  const std::string& Hold(std::string_view bytes) {
    if (ftruncate(fd_, 0) != 0 ||
        pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      std::abort();
    return name_;
  }

 private:
  int fd_;
  std::string name_;
};

// The lines before the last, then a last line that fits them.
std::string Resealed(std::string_view bytes) {
  std::string_view body = bytes;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  const std::size_t last = body.rfind('\n');
  body = last == std::string_view::npos ? std::string_view() : body.substr(0, last + 1);
  std::size_t lines = 0;
  for (char c : body) lines += c == '\n';
  return std::string(body) + "{\"entries\":" + std::to_string(lines > 0 ? lines - 1 : 0) +
         ",\"sha256\":\"" + kelvara::ToHex(kelvara::Sha256::Of(body)) + "\"}\n";
}

void Read(MemoryFile& file, std::string_view bytes) {
  kelvara::RecordedTree tree;
  kelvara::ManifestHeader header;
  if (!kelvara::ReadManifest(file.Hold(bytes), &tree, &header).empty()) return;
  // Every folder's entries, read again from the file and looked up by their names.
  for (std::uint32_t folder = 0; folder < tree.FolderCount(); ++folder) {
    std::shared_ptr<const kelvara::RecordedFolder> entries;
    if (tree.Entries(folder, &entries) != 0) std::abort();  // the file is as it was read
    const kelvara::RecordedFolderPlace& place = tree.FolderAt(folder);
    if (place.fault != kelvara::RecordedEntry::Fault::None ||
        place.same != kelvara::RecordedTree::kNone) {
      if (entries->Size() != 0) std::abort();  // a folder not listed holds nothing
      continue;
    }
    for (std::size_t position = 0; position < entries->Size(); ++position) {
      const kelvara::RecordedEntry child = entries->At(position);
      if (entries->Find(child.name) != position) std::abort();
      if (child.fileSystem >= tree.FileSystemCount()) std::abort();
      if (child.kind == kelvara::RecordedEntry::Kind::Folder &&
          (child.folder >= tree.FolderCount() || tree.FolderAt(child.folder).parent != folder))
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Read(file, bytes);
  Read(file, Resealed(bytes));
  return 0;
}
