// Writing to the terminal's descriptors.
#include "TerminalOutput.h"

#include <unistd.h>

#include <cerrno>

namespace kelvara::cli {

// A short write moves `done` on by what went out, EINTR retries, and any other error returns false
// with write's errno.
bool WriteAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace kelvara::cli
