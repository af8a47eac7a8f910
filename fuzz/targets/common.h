#pragma once
// What every fuzz target body shares: the property check and the printable
// form of arbitrary bytes for its messages.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantor::fuzz {

struct PropertyViolation : std::logic_error {
  using std::logic_error::logic_error;
};

// Printed as well as thrown: under libFuzzer the throw ends in terminate, and
// the message is what tells the reader which property broke.
inline void check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "property violated: %s\n", what.c_str());
  throw PropertyViolation(what);
}

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Printable form of arbitrary bytes for violation messages.
inline std::string show(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + "\"";
}

}  // namespace vantor::fuzz
