#pragma once
// The binary probe's wire format: the echo frame it sends and the reply it reads.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vantor::probes {

// The 10-byte echo frame: big-endian length 8, a 0 byte, then "qorecho".
std::string echoFrame();
inline constexpr std::string_view kEchoPayload = "qorecho";

// One read of at most `size` bytes into `buffer`: the bytes read, or 0 with
// `error` set ("EOF" when the peer closed).
using ReadOnce = std::function<size_t(char* buffer, size_t size, std::string& error)>;

// Length a reply header announces: big-endian over its first two bytes
// (missing bytes count as 0).
size_t announcedLength(std::string_view header);

// Reads the reply to the echo frame the way the box is probed: the 2-byte
// length (as many reads as it takes), then, when it announces bytes, one read
// of at most that many.
// The box counts as answering when that second read returns at least one
// byte. Otherwise returns false and sets `error` to what to log.
bool readEchoReply(const ReadOnce& read, std::string& error);

}  // namespace vantor::probes
