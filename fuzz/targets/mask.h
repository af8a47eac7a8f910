#pragma once
// Fuzz target mask: masking of credentials and remembered secrets.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/mask.h"

#include "common.h"

namespace vantor::fuzz {

inline bool endsCredentialValue(char c) {
  return std::string_view("&#\"' \t\r\n<>,").find(c) != std::string_view::npos;
}

// Whether `s` may hold a credential's place: a query key or a JSON member
// that names one, or an escape that could spell one.
inline bool hasCredentialKey(std::string_view s) {
  for (std::string_view key : {"secret_key", "session_id", "token", "access_tocken"})
    if (s.find(key) != std::string_view::npos) return true;
  return s.find_first_of("%\\") != std::string_view::npos;
}

// True when every occurrence of `secret` in `out` overlaps a run of at least
// three '*': the only way a remembered secret may show after masking is
// through the "***" the masking itself writes (a secret such as "a**" that
// the replacement and its neighbours spell out again).
inline bool secretOnlyNextToStars(std::string_view out, std::string_view secret) {
  for (size_t pos = out.find(secret); pos != std::string_view::npos; pos = out.find(secret, pos + 1)) {
    bool touches = false;
    for (size_t i = pos; i < pos + secret.size() && !touches; ++i) {
      if (out[i] != '*') continue;
      size_t b = i, e = i;
      while (b > 0 && out[b - 1] == '*') --b;
      while (e < out.size() && out[e] == '*') ++e;
      touches = e - b >= 3;
    }
    if (!touches) return false;
  }
  return true;
}

// Input: one byte choosing the split, then secret and text. Checks
//  - a remembered secret (long enough) never survives mask() except through
//    the "***" masking writes;
//  - maskQueryCredentials leaves a text that names no credential (and has
//    no escape that could spell one) unchanged;
//  - prefix + "secret_key=" + value + delimiter + suffix (neither prefix nor
//    suffix holding a key, the value no delimiter) comes out as
//    prefix + "secret_key=***" + delimiter + suffix, also through mask();
//  - the same with the remembered secret itself as the value, whatever
//    characters it holds: nothing but stars is left between the key and the
//    delimiter.
inline void maskProperties(const uint8_t* data, size_t size) {
  if (size < 2) return;
  std::string_view rest = asText(data + 1, size - 1);
  size_t cut = std::min<size_t>(data[0] % 32, rest.size());
  std::string secret(rest.substr(0, cut));
  std::string text(rest.substr(cut));

  util::Secrets secrets;
  secrets.remember(secret);
  std::string out = util::mask(text, &secrets);
  if (secret.size() >= util::kMinSecretLength)
    check(secretOnlyNextToStars(out, secret),
          "secret " + show(secret) + " survives masking of " + show(text) + ": " + show(out));
  else
    check(out == util::maskQueryCredentials(text), "a secret too short to remember still changed the text");

  std::string plain = util::maskQueryCredentials(text);
  if (!hasCredentialKey(text)) check(plain == text, "text without a key changed: " + show(text) + " -> " + show(plain));

  // Build prefix + "secret_key=" + value + delimiter + suffix from the text.
  if (text.size() < 3) return;
  static constexpr std::string_view kDelims = "&#\"' \t\r\n<>,";
  char delim = kDelims[static_cast<unsigned char>(text[0]) % kDelims.size()];
  std::string_view body = std::string_view(text).substr(1);
  size_t a = static_cast<unsigned char>(text[1]) % body.size();
  size_t b = a + static_cast<unsigned char>(text[2]) % (body.size() - a + 1);
  std::string prefix(body.substr(0, a));
  std::string value(body.substr(a, b - a));
  std::string suffix(body.substr(b));
  value.erase(std::remove_if(value.begin(), value.end(), endsCredentialValue), value.end());
  if (hasCredentialKey(prefix) || hasCredentialKey(suffix)) return;

  std::string url = prefix + "secret_key=" + value + delim + suffix;
  std::string want = prefix + "secret_key=***" + delim + suffix;
  check(util::maskQueryCredentials(url) == want,
        "credential value not replaced cleanly: " + show(url) + " -> " + show(util::maskQueryCredentials(url)));
  check(util::mask(url, nullptr) == want, "mask() with no secrets differs from maskQueryCredentials: " + show(url));

  // A JSON writer may spell the secret with escapes inside a quoted string
  // (here every ASCII byte as \u00XX, the others as they are): that
  // spelling must not survive either. Prefix and suffix hold no quote or
  // backslash, so the string is the one the masking sees.
  if (secret.size() >= util::kMinSecretLength && prefix.find_first_of("\"\\") == std::string::npos &&
      suffix.find_first_of("\"\\") == std::string::npos) {
    static const char kHex[] = "0123456789abcdef";
    std::string spelt;
    for (char ch : secret) {
      auto b = static_cast<unsigned char>(ch);
      if (b < 0x80) {
        spelt += "\\u00";
        spelt += kHex[b >> 4];
        spelt += kHex[b & 15];
      } else {
        spelt += ch;
      }
    }
    std::string jsonText = prefix + "{\"token\":\"" + spelt + "\"}" + suffix;
    std::string maskedJson = util::mask(jsonText, &secrets);
    check(maskedJson.find(spelt) == std::string::npos,
          "escaped secret " + show(spelt) + " survives masking: " + show(jsonText) + " -> " + show(maskedJson));
  }

  // The configured secret goes into request URLs as the secret_key value as
  // it is, so a secret holding a delimiter must still be hidden whole there.
  // Meaningful for a secret long enough to be remembered that occurs nowhere
  // else in the URL, in any spelling: no backslash, percent sign or plus
  // around the value, so no JSON or URL escape can spell it again there.
  if (secret.size() < util::kMinSecretLength) return;
  if (prefix.find_first_of("\\%+") != std::string::npos || suffix.find_first_of("\\%+") != std::string::npos) return;
  // A secret that itself names a credential's place ("token": followed by
  // a quote that no quote closes) hides what follows it too.
  for (std::string_view key : {"secret_key", "session_id", "\"token\"", "\"access_tocken\""})
    if (secret.find(key) != std::string::npos) return;
  std::string secretUrl = prefix + "secret_key=" + secret + delim + suffix;
  size_t at = prefix.size() + std::string_view("secret_key=").size();
  if (secretUrl.find(secret) != at || secretUrl.find(secret, at + 1) != std::string::npos) return;
  std::string masked = util::mask(secretUrl, &secrets);
  // Between the key and the delimiter only stars may remain (how many does
  // not matter); the prefix and what follows the value stay as they were.
  std::string head = prefix + "secret_key=", tail = delim + suffix;
  bool shape = masked.size() > head.size() + tail.size() && masked.rfind(head, 0) == 0 &&
               masked.compare(masked.size() - tail.size(), tail.size(), tail) == 0;
  bool onlyStars = shape && std::all_of(masked.begin() + head.size(), masked.end() - tail.size(),
                                        [](char c) { return c == '*'; });
  check(onlyStars, "remembered secret " + show(secret) + " as the secret_key value: " + show(secretUrl) + " -> " +
                       show(masked));
}

}  // namespace vantor::fuzz
