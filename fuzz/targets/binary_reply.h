#pragma once
// Fuzz target binary_reply: reading the echo reply of the binary probe.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "probes/binary_wire.h"

#include "common.h"

namespace vantor::fuzz {

// Input: byte 0 shapes the header reads (bits 0-1: bytes the first read
// returns, 0..2, 3 meaning 2; bit 2: the first read fails; bit 3: when the
// first read brought one byte, the peer closes before the second), byte 1 the
// body read (bits 0-6: how much of the asked size it returns, as a fraction
// /127 or all; bit 7: it fails); then the two header bytes and the body bytes
// the peer has.
inline void binaryReply(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const uint8_t first = data[0], second = data[1];
  const std::string_view peerHeader = asText(data + 2, 2);
  const std::string_view peerBody = asText(data + 4, size - 4);

  std::vector<size_t> asked;
  size_t headerGot = 0;
  bool headerDone = false;
  bool bodyRead = false;
  probes::ReadOnce read = [&](char* buf, size_t n, std::string& error) -> size_t {
    check(asked.size() < 3, "more than three reads");
    asked.push_back(n);
    // Scribble over the whole buffer: a buffer smaller than the size asked
    // for shows up under AddressSanitizer.
    std::fill(buf, buf + n, '\xAA');
    if (!headerDone) {
      if (asked.size() == 1) {
        if (first & 4) {
          error = "read: connection reset by peer";
          return 0;
        }
        size_t want = std::min<size_t>(first & 3, 2);
        if (want == 0) {
          error = "EOF";
          return 0;
        }
        size_t got = std::min(want, n);
        std::copy(peerHeader.begin(), peerHeader.begin() + got, buf);
        headerGot = got;
        headerDone = headerGot == 2;
        return got;
      }
      // the rest of a split header
      check(n == 2 - headerGot, "the second header read asks for " + std::to_string(n) + " bytes");
      if (first & 8) {
        error = "EOF";
        return 0;
      }
      buf[0] = peerHeader[headerGot];
      headerGot += 1;
      headerDone = true;
      return 1;
    }
    bodyRead = true;
    if (second & 0x80) {
      error = "read: i/o timeout";
      return 0;
    }
    size_t have = std::min(n, peerBody.size());
    size_t got = (second & 0x7f) == 0x7f ? have : have * (second & 0x7f) / 127;
    if (got == 0) {
      error = "EOF";
      return 0;
    }
    std::copy(peerBody.begin(), peerBody.begin() + got, buf);
    return got;
  };

  std::string error;
  bool answered = probes::readEchoReply(read, error);

  check(!asked.empty() && asked[0] == 2, "the header read does not ask for 2 bytes");
  size_t length = (static_cast<size_t>(static_cast<unsigned char>(peerHeader[0])) << 8) |
                  static_cast<unsigned char>(peerHeader[1]);
  check(probes::announcedLength(peerHeader) == length, "announcedLength disagrees");
  if (!headerDone) {
    check(!bodyRead, "a body read after a failed header read");
    check(!answered, "answered without a header");
    bool resetFirst = (first & 4) != 0;
    check(error == (resetFirst ? "read: connection reset by peer" : "EOF"), "header error lost: " + show(error));
    return;
  }
  if (length == 0) {
    check(!bodyRead, "a body read for an empty frame");
    check(!answered && error == "empty reply frame (length 0)", "empty frame: " + show(error));
    return;
  }
  check(bodyRead && asked.back() == length,
        "body read asks for " + std::to_string(asked.back()) + " bytes, header said " + std::to_string(length));
  bool bodyFailed = (second & 0x80) != 0;
  size_t have = std::min(length, peerBody.size());
  size_t bodyGot = bodyFailed ? 0 : ((second & 0x7f) == 0x7f ? have : have * (second & 0x7f) / 127);
  check(answered == (bodyGot >= 1), "answered " + std::to_string(answered) + " with " + std::to_string(bodyGot) +
                                        " body bytes");
  if (answered)
    check(error.empty(), "an answer with an error: " + show(error));
  else
    check(error == (bodyFailed ? "read: i/o timeout" : "EOF"), "body error lost: " + show(error));
}

}  // namespace vantor::fuzz
