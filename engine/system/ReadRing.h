// The kernel's queue of reads in flight (io_uring), behind a port of its own beside the
// Platform layer: Platform::OpenReadRing makes one, and a test's platform can refuse it,
// fail any read or hold reads back.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>

namespace kelvara {

class ReadRing {
 public:
  virtual ~ReadRing() = default;

  // Queues a read of up to `length` bytes from the start of the open file `fd` into
  // `buffer`, known by `tag`; Submit hands it to the kernel. 0, or an errno value (EBUSY:
  // the queue is full). Called by one thread at a time.
  virtual int QueueRead(int fd, char* buffer, unsigned length, std::uint64_t tag) = 0;
  // The same at `offset` of the file: a drive read piece after piece, several in flight. A
  // queue that reads from starts only refuses other offsets (EOPNOTSUPP).
  virtual int QueueReadAt(int fd, char* buffer, unsigned length, std::int64_t offset,
                          std::uint64_t tag) {
    return offset == 0 ? QueueRead(fd, buffer, length, tag) : EOPNOTSUPP;
  }
  // Hands the queued reads to the kernel. 0, or an errno value; reads it could not hand
  // over stay queued for the next call. Called by one thread at a time.
  virtual int Submit() = 0;
  // Waits at most `nanoseconds` for a read to end: 1 with its tag and its result (the bytes
  // read, or a negated errno value), 0 when none ended in time, or a negated errno value.
  // Called by one thread at a time, which may differ from the one queueing.
  virtual int Reap(std::int64_t nanoseconds, std::uint64_t* tag, int* result) = 0;
};

// The kernel's io_uring with room for `entries` reads in flight: nullptr with *err set
// where the kernel lacks it or refuses it (ENOSYS; EPERM under kernel.io_uring_disabled or
// a container's seccomp filter).
std::unique_ptr<ReadRing> OpenKernelReadRing(unsigned entries, int* err);

}  // namespace kelvara
