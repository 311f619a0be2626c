// The record pass: one walk over one tree, with the same walk and rules as a verification,
// that gives every entry with its status and its contents' checksum, in walk order, to a
// RecordSink (a manifest being written).
//
// The walk is the forward walk of the tree against itself, so that what it enters, passes
// over (exclusions, kernel file systems, other devices with one file system) and follows
// (links) is exactly what a verification of that tree would. Files are read and summed on
// the worker and the helper at once, and recorded in walk order; memory stays within the
// walk's bounds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "manifest/RecordedTree.h"
#include "walk/ForwardWalk.h"

namespace kelvara {

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // One entry, in walk order, at `path` relative to the top ("" for the top itself, names
  // joined by "/"). `entry.fileSystem` numbers the entry's file system in order of
  // discovery; `fileSystem`, that file system's type, comes with the first folder on it
  // (empty otherwise, and for a type that could not be learnt). `up`: for a folder that leads back to the one `up` levels above the
  // folder holding it (0: that folder), which is not walked; -1 otherwise. Worker thread.
  virtual void Entry(std::string_view path, const RecordedEntry& entry, std::string_view fileSystem,
                     std::string_view linkTarget, int up) = 0;
  // An entry recorded as one that could not be read, with the errno value; a folder that
  // cannot be listed is also reported through the log, as a verification reports it, right
  // after. Worker thread.
  virtual void Unreadable(const std::string& path, RecordedEntry::Fault fault, int error) = 0;
};

// Walks `path` (a folder, or a single file) and records it into `sink`, the way the state
// asks (exclusions, one file system); folders that cannot be listed are reported through
// the log as a verification reports them. Tells the port of its stage (Record, then Ended
// as it returns). Returns at once on a stop; runs on the calling thread (the worker), with
// a helper thread of its own.
void RecordTree(VerifyState& state, WindowPort& port, const std::string& path, RecordSink& sink);

}  // namespace kelvara
