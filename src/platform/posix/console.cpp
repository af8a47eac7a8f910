// Standard output on POSIX: the bytes as they are, one write per line.
#include "platform/console.h"

#include <cerrno>
#include <unistd.h>

namespace vantor::platform {

void writeStdoutNow(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  // One write normally takes the whole line; loop only for short writes on pipes.
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nobody reads us any more; nothing sensible to do
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace vantor::platform
