/*
 * Byte-level string helpers: ASCII case changes, splitting, and escapers for JSON literals, URL
 * queries, URL paths and terminal output. No function keeps state between calls, so they can be
 * called in whatever order. The JSON and terminal escapers walk the input one UTF-8 sequence at a
 * time and share a validity check that tells them whether to copy a whole sequence or escape one
 * byte and go on. The two URL escapers work byte by byte and need no decoding.
 */
#include "util/text.h"

#include <cstdio>

namespace vantor::util {

std::string asciiLower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string lowerFirst(std::string s, bool keepAcronyms) {
  if (s.empty() || s[0] < 'A' || s[0] > 'Z') return s;
  // A second capital marks an acronym, so "HTTP error" stays while "Connection refused" is
  // lowered. A lone capital such as "E" stays too; the size test comes first so that s[1] is there
  // to read.
  if (keepAcronyms && (s.size() < 2 || (s[1] >= 'A' && s[1] <= 'Z'))) return s;
  s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::vector<std::string> splitAll(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    // The rest after the last separator is always a piece, even when empty: "a,,b," gives "a", "",
    // "b" and "".
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

namespace {

// Length of a valid UTF-8 sequence at s[i], 0 when invalid.
size_t utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
  else return 0;
  // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
  // bounds.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms and values past U+10FFFF: C0 80 decodes to 0 in two bytes, which is
  // below 0x80, so it is invalid.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}

// `prefix` then the byte as two lower-case hex digits: "\\x1b", "\\u003c".
void appendHexEscape(std::string& out, const char* prefix, unsigned char b) {
  static const char kHex[] = "0123456789abcdef";
  out += prefix;
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

}  // namespace

std::string jsonQuoteHtmlSafe(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
          appendHexEscape(out, "\\u00", c);
          break;
        default:
          if (c < 0x20) {
            appendHexEscape(out, "\\u00", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = utf8Length(s, i);
    if (n == 0) {
      // Only one byte is consumed, so decoding resumes at the very next one: E2 82 at the end of
      // the text gives two replacement characters.
      out += "\\ufffd";  // invalid byte
      ++i;
      continue;
    }
    std::string_view seq = s.substr(i, n);
    // JavaScript before ES2019 took these two separators as line ends inside a string literal, so
    // they are escaped although JSON allows them raw.
    if (seq == "\xE2\x80\xA8") out += "\\u2028";
    else if (seq == "\xE2\x80\xA9") out += "\\u2029";
    else out += seq;
    i += n;
  }
  out += '"';
  return out;
}

std::string queryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: as a negative char, c >> 4 would index before the digit table. 0xE9
  // gives "%E9".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string escapePath(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // '%' is not in the list, so a path that is already escaped gets escaped again: "%20" becomes
    // "%2520".
    switch (c) {
      case '-': case '_': case '.': case '~': case '$': case '&': case '+': case ',': case '/': case ':':
      case ';': case '=': case '@':
        keep = true;
        break;
      default:
        break;
    }
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}



}  // namespace vantor::util

namespace vantor::util {

std::string visible(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
        appendHexEscape(out, "\\x", c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const size_t n = utf8Length(s, i);
    if (n == 0) {
      appendHexEscape(out, "\\x", c);
      ++i;
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {  // C1 control
      appendHexEscape(out, "\\u00", static_cast<unsigned char>(s[i + 1]));
      i += 2;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace vantor::util

