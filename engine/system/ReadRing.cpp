// The kernel's io_uring as a queue of reads in flight.
#include "system/ReadRing.h"

#include <liburing.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define KELVARA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVARA_THREAD_SANITIZER 1
#endif
#endif
#ifdef KELVARA_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace kelvara {
namespace {

// Reads are queued under the caller's lock and reaped by one other thread: the reaper only
// peeks at the completions and sleeps on an eventfd, so it never enters the kernel
// through the ring and never touches the submission queue.
class KernelReadRing final : public ReadRing {
 public:
  ~KernelReadRing() override {
    if (ready_) io_uring_queue_exit(&ring_);
    if (event_ >= 0) ::close(event_);
  }

  int Setup(unsigned entries) {
    io_uring_params params{};
    if (int err = io_uring_queue_init_params(entries, &ring_, &params); err < 0) return -err;
    ready_ = true;
#ifdef KELVARA_THREAD_SANITIZER
    order_.resize(entries);
#endif
    // Waiting with a time limit without a timeout request needs the extended argument.
    if (!(params.features & IORING_FEAT_EXT_ARG)) return ENOSYS;
    event_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event_ < 0) return errno;
    if (int err = io_uring_register_eventfd(&ring_, event_); err < 0) return -err;
    return 0;
  }

  int QueueRead(int fd, char* buffer, unsigned length, std::uint64_t tag) override {
    return QueueReadAt(fd, buffer, length, 0, tag);
  }

  int QueueReadAt(int fd, char* buffer, unsigned length, std::int64_t offset,
                  std::uint64_t tag) override {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (!sqe) return EBUSY;
    io_uring_prep_read(sqe, fd, buffer, length, static_cast<std::uint64_t>(offset));
    io_uring_sqe_set_data64(sqe, tag);
    Queued(tag);
    return 0;
  }

  int Submit() override {
    for (;;) {
      Handing();
      const int submitted = io_uring_submit(&ring_);
      if (submitted >= 0) {
        Handed();
        return 0;
      }
      if (submitted != -EINTR) return -submitted;
    }
  }

  int Reap(std::int64_t nanoseconds, std::uint64_t* tag, int* result) override {
    for (bool waited = false;; waited = true) {
      io_uring_cqe* cqe = nullptr;
      if (io_uring_peek_cqe(&ring_, &cqe) == 0 && cqe) {
        *tag = io_uring_cqe_get_data64(cqe);
        *result = cqe->res;
        io_uring_cqe_seen(&ring_, cqe);
        Reaped(*tag);
        return 1;
      }
      if (waited) return 0;
      pollfd poll{event_, POLLIN, 0};
      const timespec limit{static_cast<time_t>(nanoseconds / 1000000000),
                           static_cast<long>(nanoseconds % 1000000000)};
      if (::ppoll(&poll, 1, &limit, nullptr) < 0 && errno != EINTR) return -errno;
      std::uint64_t count;
      // Emptied so that the next wait sleeps; completions are what count.
      [[maybe_unused]] const ssize_t got = ::read(event_, &count, sizeof count);
    }
  }

 private:
  // A read ends only after it was handed to the kernel, an order that ThreadSanitizer
  // cannot see: it is told as a release of each read's tag before the hand-over (the read
  // may end and be reaped before io_uring_submit returns) and an acquire at the reaping,
  // one address per tag (tags repeat as the callers' places do).
  void Queued([[maybe_unused]] std::uint64_t tag) {
#ifdef KELVARA_THREAD_SANITIZER
    queued_.push_back(tag);
#endif
  }
  void Handing() {
#ifdef KELVARA_THREAD_SANITIZER
    for (std::uint64_t tag : queued_) __tsan_release(&order_[tag % order_.size()]);
#endif
  }
  void Handed() {
#ifdef KELVARA_THREAD_SANITIZER
    queued_.clear();
#endif
  }
  void Reaped([[maybe_unused]] std::uint64_t tag) {
#ifdef KELVARA_THREAD_SANITIZER
    __tsan_acquire(&order_[tag % order_.size()]);
#endif
  }

  io_uring ring_{};
  bool ready_ = false;
  int event_ = -1;
#ifdef KELVARA_THREAD_SANITIZER
  std::vector<char> order_;            // the addresses ThreadSanitizer orders the reads by
  std::vector<std::uint64_t> queued_;  // tags queued and not yet handed over
#endif
};

}  // namespace

std::unique_ptr<ReadRing> OpenKernelReadRing(unsigned entries, int* err) {
  auto ring = std::make_unique<KernelReadRing>();
  *err = ring->Setup(entries);
  if (*err != 0) return nullptr;
  return ring;
}

}  // namespace kelvara
