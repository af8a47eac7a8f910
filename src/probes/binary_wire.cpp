#include "probes/binary_wire.h"

#include <vector>

namespace vantor::probes {

size_t announcedLength(std::string_view header) {
  unsigned char bytes[2] = {0, 0};
  for (size_t i = 0; i < header.size() && i < 2; ++i) bytes[i] = static_cast<unsigned char>(header[i]);
  return (static_cast<size_t>(bytes[0]) << 8) | bytes[1];
}

bool readEchoReply(const ReadOnce& read, std::string& error) {
  error.clear();
  char header[2] = {0, 0};
  // TCP may split the reply anywhere, the 2-byte header included: read until
  // both bytes are in (the probe's own deadline bounds the wait).
  size_t got = 0;
  while (got < sizeof header) {
    size_t n = read(header + got, sizeof header - got, error);
    if (n == 0 || !error.empty()) return false;
    // A reader never returns more than asked; clamp anyway so a faulty one
    // cannot make the length come from outside the buffer.
    got += n < sizeof header - got ? n : sizeof header - got;
  }
  size_t length = announcedLength(std::string_view(header, sizeof header));
  if (length == 0) {
    error = "empty reply frame (length 0)";
    return false;
  }
  std::vector<char> body(length);
  size_t bodyGot = read(body.data(), length, error);
  if (bodyGot >= 1 && error.empty()) return true;
  if (error.empty()) error = "empty reply frame (length 0)";
  return false;
}

std::string echoFrame() {
  std::string f;
  f += '\x00';
  f += '\x08';
  f += '\x00';
  f += kEchoPayload;
  return f;
}

}  // namespace vantor::probes
