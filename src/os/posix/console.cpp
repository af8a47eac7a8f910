// Standard output and error on POSIX: the bytes as they are, one write per line.
#include "os/console.h"

#include <cerrno>
#include <unistd.h>

namespace vantor::os {

void writeNow(Stream stream, std::string_view text) {
  const int fd = stream == Stream::Err ? STDERR_FILENO : STDOUT_FILENO;
  const char* p = text.data();
  size_t left = text.size();
  // One write normally takes the whole line; loop only for short writes on pipes.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nobody reads us any more; nothing sensible to do
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace vantor::os
