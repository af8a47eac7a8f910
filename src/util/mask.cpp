#include "util/mask.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vantor::util {

namespace {

std::mutex gMutex;
std::vector<std::string>& secrets() {
  static auto* v = new std::vector<std::string>();  // never destroyed: readers may outlive main
  return *v;
}

bool endsValue(char c) {
  switch (c) {
    case '&': case '#': case '"': case '\'': case ' ': case '\t': case '\r': case '\n':
    case '<': case '>': case ',':
      return true;
    default:
      return false;
  }
}

// One JSON string escape at body[i] (a backslash): the bytes it stands for
// and its length in `body`; nothing when it is not a valid escape.
bool decodeEscape(std::string_view body, size_t i, std::string& bytes, size_t& length) {
  auto hex4 = [&](size_t at, unsigned& v) {
    if (at + 4 > body.size()) return false;
    v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      char c = body[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  if (i + 1 >= body.size()) return false;
  length = 2;
  static constexpr std::string_view kShort = "\"\"\\\\//b\bf\fn\nr\rt\t";  // escape letter, byte
  if (body[i + 1] != 'u') {
    for (size_t k = 0; k < kShort.size(); k += 2) {
      if (kShort[k] == body[i + 1]) {
        bytes.assign(1, kShort[k + 1]);
        return true;
      }
    }
    return false;
  }
  unsigned cp = 0;
  if (!hex4(i + 2, cp)) return false;
  length = 6;
  if (cp >= 0xD800 && cp < 0xDC00) {  // a surrogate pair spells one code point
    unsigned low = 0;
    if (i + 12 <= body.size() && body[i + 6] == '\\' && body[i + 7] == 'u' && hex4(i + 8, low) && low >= 0xDC00 &&
        low < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      length = 12;
    } else {
      cp = 0xFFFD;
    }
  } else if (cp >= 0xDC00 && cp < 0xE000) {
    cp = 0xFFFD;
  }
  bytes.clear();
  if (cp < 0x80) {
    bytes += static_cast<char>(cp);
  } else if (cp < 0x800) {
    bytes += static_cast<char>(0xC0 | (cp >> 6));
    bytes += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    bytes += static_cast<char>(0xE0 | (cp >> 12));
    bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (cp >> 18));
    bytes += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return true;
}

// The inside of one quoted JSON string with every remembered secret hidden,
// however the writer spelled it ("\/" for "/", "\u0041" for "A", ...): the
// secrets are looked for in the decoded text and the spelling that produced
// them is replaced.
std::string maskEscapedString(std::string_view body, const std::vector<std::string>& secrets) {
  std::string decoded;
  std::vector<size_t> from, to;  // the raw span each decoded byte came from
  std::string bytes;
  for (size_t i = 0; i < body.size();) {
    size_t length = 1;
    if (body[i] == '\\') {
      // Not a JSON string after all (a quote in other text): left as it is.
      if (!decodeEscape(body, i, bytes, length)) return std::string(body);
      for (char c : bytes) {
        decoded += c;
        from.push_back(i);
        to.push_back(i + length);
      }
    } else {
      decoded += body[i];
      from.push_back(i);
      to.push_back(i + 1);
    }
    i += length;
  }
  std::vector<bool> taken(decoded.size(), false);
  std::vector<std::pair<size_t, size_t>> spans;  // raw spans to hide
  for (const auto& s : secrets) {               // longest first
    for (size_t pos = decoded.find(s); pos != std::string::npos; pos = decoded.find(s, pos + 1)) {
      if (std::any_of(taken.begin() + pos, taken.begin() + pos + s.size(), [](bool t) { return t; })) continue;
      std::fill(taken.begin() + pos, taken.begin() + pos + s.size(), true);
      spans.emplace_back(from[pos], to[pos + s.size() - 1]);
    }
  }
  if (spans.empty()) return std::string(body);
  std::sort(spans.begin(), spans.end());
  std::string out;
  size_t at = 0;
  for (auto [a, b] : spans) {
    if (a < at) a = at;  // a multi-byte escape shared by two neighbours
    if (b <= at) continue;
    out.append(body.substr(at, a - at));
    out += "***";
    at = b;
  }
  out.append(body.substr(at));
  return out;
}

// Every quoted JSON string in `text` that holds an escape, run through
// maskEscapedString.
std::string maskJsonStrings(const std::string& text, const std::vector<std::string>& secrets) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    size_t j = i + 1;
    bool escaped = false;
    while (j < text.size() && text[j] != '"') {
      if (text[j] == '\\') {
        escaped = true;
        ++j;
      }
      ++j;
    }
    // A text cut short (a body read in part) may end inside a string.
    const bool closed = j < text.size();
    std::string_view body(text.data() + i + 1, std::min(j, text.size()) - i - 1);
    out += '"';
    out += escaped ? maskEscapedString(body, secrets) : std::string(body);
    if (closed) out += '"';
    i = closed ? j + 1 : text.size();
  }
  return out;
}

}  // namespace

std::string maskQueryCredentials(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"secret_key=", "session_id="};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (auto key : kKeys) {
      if (text.compare(i, key.size(), key) == 0) {
        out.append(key);
        i += key.size();
        size_t end = i;
        while (end < text.size() && !endsValue(text[end])) ++end;
        out.append("***");
        i = end;
        matched = true;
        break;
      }
    }
    if (!matched) out.push_back(text[i++]);
  }
  return out;
}

void rememberSecret(std::string_view value) {
  if (value.size() < kMinSecretLength) return;
  std::lock_guard lock(gMutex);
  auto& v = secrets();
  if (std::find(v.begin(), v.end(), value) == v.end()) v.emplace_back(value);
  // longest first, so a secret that contains another is hidden whole
  std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void forgetSecretsForTest() {
  std::lock_guard lock(gMutex);
  secrets().clear();
}

std::string mask(std::string_view text) {
  // Remembered secrets first: a secret that holds a delimiter (a comma, '&')
  // would otherwise be cut by the query masking and its tail survive.
  std::string out(text);
  {
    std::lock_guard lock(gMutex);
    // A JSON writer may spell a secret its own way ("\/", "\u" escapes).
    // Looked for first, while the quotes still pair up as the writer wrote
    // them (a secret holding a quote, hidden first, would shift them).
    if (!secrets().empty() && out.find('\\') != std::string::npos) out = maskJsonStrings(out, secrets());
    for (const auto& s : secrets()) {
      size_t pos = 0;
      while ((pos = out.find(s, pos)) != std::string::npos) {
        out.replace(pos, s.size(), "***");
        pos += 3;
      }
    }
  }
  return maskQueryCredentials(out);
}

}  // namespace vantor::util
