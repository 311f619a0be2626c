// The names of folder entries, and the paths built from them for the messages of a walk.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>

namespace kelvara {

// Appends "/" and a name to a path; returns the size to cut it back to. A path that already
// ends in "/" (the root) gets no second one.
inline std::size_t Append(std::string& path, const char* name) {
  std::size_t size = path.size();
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return size;
}

// Appends a name to a path for the life of the object.
class ChildPath {
 public:
  ChildPath(std::string& path, const char* name) : path_(path), size_(Append(path, name)) {}
  ~ChildPath() { path_.resize(size_); }
  ChildPath(const ChildPath&) = delete;
  ChildPath& operator=(const ChildPath&) = delete;

 private:
  std::string& path_;
  std::size_t size_;
};

// "." and "..", which every listing holds and no walk compares.
inline bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The errors that say an entry is not there; any other failure says nothing of absence.
inline bool IsAbsence(int err) {
  return err == ENOENT || err == ENOTDIR;
}

}  // namespace kelvara
