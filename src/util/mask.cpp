#include "util/mask.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vantor::util {

namespace {

bool endsValue(char c) {
  switch (c) {
    case '&': case '#': case '"': case '\'': case ' ': case '\t': case '\r': case '\n':
    case '<': case '>': case ',':
      return true;
    default:
      return false;
  }
}

int hexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// One JSON string escape at body[i] (a backslash): the bytes it stands for
// and its length in `body`; nothing when it is not a valid escape.
bool decodeEscape(std::string_view body, size_t i, std::string& bytes, size_t& length) {
  auto hex4 = [&](size_t at, unsigned& v) {
    if (at + 4 > body.size()) return false;
    v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const int d = hexDigit(body[k]);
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

// A text as some writer may have spelled it, decoded: each byte of `text`
// with the span of the original text it came from, so that what is found in
// the decoded text is hidden where it was spelled.
struct View {
  std::string text;
  // per byte of `text`: [from, to) in the original; none for the original
  // itself (most texts have no escape: no map is made for them)
  std::vector<size_t> fromMap, toMap;
  bool original = false;

  static View of(std::string_view raw) {
    View v;
    v.text.assign(raw);
    v.original = true;
    return v;
  }
  size_t from(size_t i) const { return original ? i : fromMap[i]; }
  size_t to(size_t i) const { return original ? i + 1 : toMap[i]; }
  // The bytes `bytes` stand for this view's [at, at + length).
  void put(View& out, const std::string& bytes, size_t at, size_t length) const {
    for (char c : bytes) {
      out.text += c;
      out.fromMap.push_back(from(at));
      out.toMap.push_back(to(at + length - 1));
    }
  }
};

// Every quoted JSON string of `in` that holds an escape, decoded (one with
// an escape JSON does not have is no JSON string: kept as it is); the rest
// as it is.
View jsonDecoded(const View& in) {
  const std::string_view text(in.text);
  View out;
  std::string bytes;
  auto copy = [&](size_t a, size_t b) {
    for (size_t k = a; k < b; ++k) in.put(out, std::string(1, text[k]), k, 1);
  };
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      copy(i, i + 1);
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
    // A text cut short (a body read in part) may end inside a string.
    const size_t end = std::min(j, text.size());
    copy(i, i + 1);
    View body;
    bool valid = true;
    for (size_t k = i + 1; k < end && valid;) {
      size_t length = 1;
      if (text[k] == '\\') {
        valid = decodeEscape(text, k, bytes, length) && k + length <= end;
        if (valid) in.put(body, bytes, k, length);
      } else {
        in.put(body, std::string(1, text[k]), k, 1);
      }
      k += length;
    }
    if (valid) {
      out.text += body.text;
      out.fromMap.insert(out.fromMap.end(), body.fromMap.begin(), body.fromMap.end());
      out.toMap.insert(out.toMap.end(), body.toMap.begin(), body.toMap.end());
    } else {
      copy(i + 1, end);
    }
    if (j < text.size()) copy(j, j + 1);
    i = j < text.size() ? j + 1 : text.size();
  }
  return out;
}

// Percent-escapes (in either hex case) decoded; `plusIsSpace`: a '+' as a
// space, as a form or query writer means it.
View percentDecoded(const View& in, bool plusIsSpace) {
  const std::string_view text(in.text);
  View out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      in.put(out, std::string(1, static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]))), i, 3);
      i += 3;
    } else {
      in.put(out, std::string(1, plusIsSpace && text[i] == '+' ? ' ' : text[i]), i, 1);
      ++i;
    }
  }
  return out;
}

using Spans = std::vector<std::pair<size_t, size_t>>;  // [from, to) of the original text

// Where a value stands as a credential in `v`, whatever its length: the
// secret_key and session_id query values, and the "token" and
// "access_tocken" members of a JSON text.
void credentialPlaces(const View& v, Spans& spans) {
  const std::string_view t(v.text);
  auto span = [&](size_t a, size_t b) {
    if (a < b) {
      spans.emplace_back(v.from(a), v.to(b - 1));
    } else {
      // an empty value: "***" stands where it would be
      const size_t at = a < t.size() ? v.from(a) : t.empty() ? 0 : v.to(t.size() - 1);
      spans.emplace_back(at, at);
    }
  };
  for (std::string_view key : {std::string_view("secret_key="), std::string_view("session_id=")}) {
    for (size_t pos = t.find(key); pos != std::string_view::npos; pos = t.find(key, pos + 1)) {
      size_t end = pos + key.size();
      while (end < t.size() && !endsValue(t[end])) ++end;
      span(pos + key.size(), end);
    }
  }
  for (std::string_view key : {std::string_view("\"token\""), std::string_view("\"access_tocken\"")}) {
    for (size_t pos = t.find(key); pos != std::string_view::npos; pos = t.find(key, pos + 1)) {
      size_t k = pos + key.size();
      while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
      if (k >= t.size() || t[k] != ':') continue;
      ++k;
      while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
      if (k >= t.size() || t[k] != '"') continue;
      const size_t start = ++k;
      while (k < t.size() && t[k] != '"') k += t[k] == '\\' ? 2 : 1;
      span(start, std::min(k, t.size()));
    }
  }
}

// Every remembered secret in `v` (longest first: one that holds another is
// hidden whole).
void secretPlaces(const View& v, const std::vector<std::string>& secrets, Spans& spans) {
  std::vector<bool> taken;
  for (const auto& s : secrets) {
    if (v.text.find(s) == std::string::npos) continue;
    if (taken.empty()) taken.assign(v.text.size(), false);
    for (size_t pos = v.text.find(s); pos != std::string::npos; pos = v.text.find(s, pos + 1)) {
      if (std::any_of(taken.begin() + pos, taken.begin() + pos + s.size(), [](bool t) { return t; })) continue;
      std::fill(taken.begin() + pos, taken.begin() + pos + s.size(), true);
      spans.emplace_back(v.from(pos), v.to(pos + s.size() - 1));
    }
  }
}

// `text` with every span replaced by "***"; spans that overlap are one.
std::string hide(std::string_view text, Spans spans) {
  if (spans.empty()) return std::string(text);
  std::sort(spans.begin(), spans.end());
  spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (size_t i = 0; i < spans.size();) {
    size_t a = spans[i].first, b = spans[i].second;
    // one that starts inside it goes with it, and so does an empty one (a
    // value another spelling reads as empty) where it starts or ends; two
    // credentials side by side stay two
    auto joins = [&](const std::pair<size_t, size_t>& next) {
      return next.first < b || (next.first == b && (a == b || next.first == next.second));
    };
    for (++i; i < spans.size() && joins(spans[i]); ++i) b = std::max(b, spans[i].second);
    if (a < at) a = at;  // an empty span inside one before it
    if (b < at) continue;
    out.append(text.substr(at, a - at));
    out += "***";
    at = b;
  }
  out.append(text.substr(at));
  return out;
}

// The text as it is, and as a JSON writer, a URL encoder or both may have
// spelled what it holds: what is found in any of them is hidden where it
// was spelled.
std::vector<View> spellings(std::string_view text) {
  std::vector<View> views;
  views.push_back(View::of(text));
  if (text.find('\\') != std::string_view::npos) views.push_back(jsonDecoded(views.front()));
  const bool plus = text.find('+') != std::string_view::npos;
  if (text.find('%') != std::string_view::npos || plus) {
    const size_t spelled = views.size();
    for (size_t i = 0; i < spelled; ++i) {
      views.push_back(percentDecoded(views[i], true));
      if (plus) views.push_back(percentDecoded(views[i], false));
    }
    // a JSON text sent percent-encoded
    if (text.find("%5C") != std::string_view::npos || text.find("%5c") != std::string_view::npos)
      views.push_back(jsonDecoded(views[spelled]));
  }
  return views;
}

}  // namespace

std::string maskQueryCredentials(std::string_view text) {
  Spans spans;
  for (const View& v : spellings(text)) credentialPlaces(v, spans);
  return hide(text, std::move(spans));
}

void Secrets::remember(std::string_view value) {
  if (value.size() < kMinSecretLength) return;
  std::lock_guard lock(m_);
  if (std::find(values_.begin(), values_.end(), value) != values_.end()) return;
  values_.emplace_back(value);
  std::stable_sort(values_.begin(), values_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::size_t Secrets::size() const {
  std::lock_guard lock(m_);
  return values_.size();
}

std::string mask(std::string_view text, const Secrets* secrets) {
  const std::vector<View> views = spellings(text);
  Spans spans;
  if (secrets) {
    std::lock_guard lock(secrets->m_);
    if (!secrets->values_.empty())
      for (const View& v : views) secretPlaces(v, secrets->values_, spans);
  }
  for (const View& v : views) credentialPlaces(v, spans);
  return hide(text, std::move(spans));
}

}  // namespace vantor::util
