#pragma once
// Bodies of the fuzz targets. The libFuzzer entry points (fuzz/*.cpp) and the
// regression replay in the unit tests run the same functions, so an input
// that once broke a property keeps being checked in the ordinary build.
//
// Every function takes arbitrary bytes, must not crash, and throws
// PropertyViolation when an output breaks a property the code promises.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "check_model/cluster.h"
#include "config/config.h"
#include "support/binary_reply.h"
#include "support/decode.h"
#include "support/failure.h"
#include "support/format.h"
#include "support/mask.h"
#include "support/text.h"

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

// ---------------------------------------------------------------- config_decode

inline bool sameRecord(const config::ServerConfigRecord& a, const config::ServerConfigRecord& b) {
  return a.LogLevel == b.LogLevel && a.LogPath == b.LogPath && a.LogOutToStd == b.LogOutToStd &&
         a.HttpHost == b.HttpHost && a.HttpsHost == b.HttpsHost && a.AccessKey == b.AccessKey &&
         a.SecretKey == b.SecretKey && a.IsCertified == b.IsCertified && a.WebSocket == b.WebSocket &&
         a.Binary == b.Binary && a.TestType == b.TestType && a.Echo == b.Echo && a.IsCluster == b.IsCluster &&
         a.PathPrefix == b.PathPrefix;
}

inline void configDecode(const uint8_t* data, size_t size) {
  using config::ServerConfigRecord;
  std::string_view doc = asText(data, size);
  ServerConfigRecord first, second;
  auto err1 = config::Decode(doc, "fuzz.json", first);
  auto err2 = config::Decode(doc, "fuzz.json", second);
  check(err1 == err2, "two decodes of the same document report different errors");
  check(sameRecord(first, second), "two decodes of the same document give different records");
  if (err1) check(err1->rfind("decode fuzz.json: ", 0) == 0, "error does not name the document: " + *err1);

  // Decoding into a record that already holds values: a field the document
  // sets has the same value as before, a field it leaves alone keeps the old
  // one, and the error is the same.
  const std::string old = "\x01old";
  ServerConfigRecord pre;
  for (auto f : {&ServerConfigRecord::LogLevel, &ServerConfigRecord::LogPath, &ServerConfigRecord::LogOutToStd,
                 &ServerConfigRecord::HttpHost, &ServerConfigRecord::HttpsHost, &ServerConfigRecord::AccessKey,
                 &ServerConfigRecord::SecretKey, &ServerConfigRecord::WebSocket, &ServerConfigRecord::Binary,
                 &ServerConfigRecord::TestType, &ServerConfigRecord::PathPrefix})
    pre.*f = old;
  pre.IsCertified = pre.Echo = pre.IsCluster = true;
  ServerConfigRecord filled = pre;
  auto err3 = config::Decode(doc, "fuzz.json", filled);
  check(err3 == err1, "the error depends on what the record held before");
  for (auto f : {&ServerConfigRecord::LogLevel, &ServerConfigRecord::LogPath, &ServerConfigRecord::LogOutToStd,
                 &ServerConfigRecord::HttpHost, &ServerConfigRecord::HttpsHost, &ServerConfigRecord::AccessKey,
                 &ServerConfigRecord::SecretKey, &ServerConfigRecord::WebSocket, &ServerConfigRecord::Binary,
                 &ServerConfigRecord::TestType, &ServerConfigRecord::PathPrefix}) {
    // The document set the field (to the same value both times) or left it.
    bool set = filled.*f == first.*f;
    bool left = filled.*f == old && first.*f == std::string();
    check(set || left, "string field: fresh record " + show(first.*f) + ", filled record " + show(filled.*f));
  }
  for (auto f : {&ServerConfigRecord::IsCertified, &ServerConfigRecord::Echo, &ServerConfigRecord::IsCluster}) {
    // Fresh false + filled true is "left alone" or "set to the same"; only a
    // set field can make the filled record false, and then the fresh one is too.
    check(!(first.*f && !(filled.*f)), "bool field true in the fresh record, false in the filled one");
  }
  // A document that decodes without error decodes again to the same record
  // on top of its own result.
  if (!err1) {
    ServerConfigRecord again = first;
    check(!config::Decode(doc, "fuzz.json", again), "second decode on top of the first reports an error");
    check(sameRecord(again, first), "decoding on top of its own result changes the record");
  }
}

// ---------------------------------------------------------------- json_format

inline int depthOf(const support::Json& j) {
  if (!j.is_structured()) return 0;
  int deepest = 0;
  for (const auto& e : j) deepest = std::max(deepest, depthOf(e));
  return deepest + 1;
}

inline void jsonFormat(const uint8_t* data, size_t size) {
  using support::Arg;
  using support::Json;
  auto decoded = support::decodeObject(asText(data, size));
  if (!decoded) return;
  check(decoded->is_object(), "decodeObject returned a value that is not an object");
  check(depthOf(*decoded) <= support::kMaxJsonDepth, "decodeObject let a value deeper than the bound through");

  std::string text = support::formatJson(*decoded);
  check(text.rfind("map[", 0) == 0 && text.back() == ']', "an object does not print as map[...]: " + show(text));
  Json copy = *decoded;
  check(copy == *decoded, "a copy differs from the original");
  check(support::formatJson(copy) == text, "a copy prints differently");
  check(support::formatValue(Arg::ref(*decoded)) == text, "%v of a borrowed value differs from formatJson");
  check(support::formatValue(Arg::json(std::move(copy))) == text, "%v of an owned value differs from formatJson");
  std::string line = support::format("%v %+v %s %d", {Arg::ref(*decoded), Arg::ref(*decoded), Arg::ref(*decoded),
                                                     Arg::ref(*decoded)});
  check(line.rfind(text + " " + text + " %!s(map[string]interface {}=" + text + ") %!d(", 0) == 0,
        "format of an object: " + show(line));
  for (auto it = decoded->begin(); it != decoded->end(); ++it) {
    (void)support::formatValue(Arg::ref(it.value()));
    (void)support::typeName(&it.value());
    if (it.value().is_number()) (void)support::truncateToInt64(it.value().get<double>());
  }
}

// ---------------------------------------------------------------- mask

inline bool endsCredentialValue(char c) {
  return std::string_view("&#\"' \t\r\n<>,").find(c) != std::string_view::npos;
}

inline bool hasCredentialKey(std::string_view s) {
  return s.find("secret_key=") != std::string_view::npos || s.find("session_id=") != std::string_view::npos;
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
//  - maskQueryCredentials leaves a text without either key unchanged;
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

  support::forgetSecretsForTest();
  support::rememberSecret(secret);
  std::string out = support::mask(text);
  if (secret.size() >= support::kMinSecretLength)
    check(secretOnlyNextToStars(out, secret),
          "secret " + show(secret) + " survives masking of " + show(text) + ": " + show(out));
  else
    check(out == support::maskQueryCredentials(text), "a secret too short to remember still changed the text");

  std::string plain = support::maskQueryCredentials(text);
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
  check(support::maskQueryCredentials(url) == want,
        "credential value not replaced cleanly: " + show(url) + " -> " + show(support::maskQueryCredentials(url)));
  support::forgetSecretsForTest();
  check(support::mask(url) == want, "mask() with no secrets differs from maskQueryCredentials: " + show(url));

  // A JSON writer may spell the secret with escapes inside a quoted string
  // (here every ASCII byte as \u00XX, the others as they are): that
  // spelling must not survive either. Prefix and suffix hold no quote or
  // backslash, so the string is the one the masking sees.
  if (secret.size() >= support::kMinSecretLength && prefix.find_first_of("\"\\") == std::string::npos &&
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
    support::rememberSecret(secret);
    std::string jsonText = prefix + "{\"token\":\"" + spelt + "\"}" + suffix;
    std::string maskedJson = support::mask(jsonText);
    support::forgetSecretsForTest();
    check(maskedJson.find(spelt) == std::string::npos,
          "escaped secret " + show(spelt) + " survives masking: " + show(jsonText) + " -> " + show(maskedJson));
  }

  // The configured secret goes into request URLs as the secret_key value as
  // it is, so a secret holding a delimiter must still be hidden whole there.
  // Meaningful for a secret long enough to be remembered that occurs nowhere
  // else in the URL, in any spelling: no backslash around the value, so no
  // JSON escape can spell it again there.
  if (secret.size() < support::kMinSecretLength) return;
  if (prefix.find('\\') != std::string::npos || suffix.find('\\') != std::string::npos) return;
  std::string secretUrl = prefix + "secret_key=" + secret + delim + suffix;
  size_t at = prefix.size() + std::string_view("secret_key=").size();
  if (secretUrl.find(secret) != at || secretUrl.find(secret, at + 1) != std::string::npos) return;
  support::rememberSecret(secret);
  std::string masked = support::mask(secretUrl);
  support::forgetSecretsForTest();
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

// ---------------------------------------------------------------- box_config

inline bool presentNotString(const support::Json& cfg, const char* key) {
  auto it = cfg.find(key);
  return it != cfg.end() && !it->is_string();
}

inline std::string stringAt(const support::Json& cfg, const char* key) {
  auto it = cfg.find(key);
  return it != cfg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline void boxConfig(const uint8_t* data, size_t size) {
  auto decoded = support::decodeObject(asText(data, size));
  if (!decoded) return;
  const support::Json& cfg = *decoded;

  static const char* const kHostKeys[] = {
      "/box/base/domain_name",      "/box/base/domain_name_inner",  "/box/base/domain_name_private",
      "/box/base/http_port",        "/box/base/http_outer_port",    "/box/base/http_port_private",
      "/box/base/https_port",       "/box/base/https_outer_port",   "/box/base/https_port_private"};
  static const char* const kBinaryKeys[] = {
      "/box/base/domain_name",          "/box/base/domain_name_inner",          "/box/base/domain_name_private",
      "/box/base/tcp_singal_channel_addr", "/box/base/tcp_singal_channel_addr_inner",
      "/box/base/tcp_singal_channel_addr_private", "/box/mcu/binary_port", "/box/mcu/binary_outer_port",
      "/box/mcu/binary_port_private"};
  auto anyBad = [&](const auto& keys) {
    return std::any_of(std::begin(keys), std::end(keys), [&](const char* k) { return presentNotString(cfg, k); });
  };

  // Hosts: exactly six keys; a host is set exactly when its domain is, and
  // then it is the domain, ':' and a port.
  bool hostsRaised = false;
  try {
    auto hosts = check_model::GetHttpsAndHttpHost(cfg);
    check(hosts.size() == 6, "host map has " + std::to_string(hosts.size()) + " entries");
    const std::pair<const char*, const char*> pairs[] = {{"Inner", "/box/base/domain_name_inner"},
                                                         {"Outer", "/box/base/domain_name"},
                                                         {"Private", "/box/base/domain_name_private"}};
    for (const auto& [cls, domainKey] : pairs) {
      std::string domain = stringAt(cfg, domainKey);
      for (const char* scheme : {"https", "http"}) {
        std::string key = std::string(scheme) + cls + "Host";
        auto it = hosts.find(key);
        check(it != hosts.end(), "host map lacks " + key);
        if (domain.empty())
          check(it->second.empty(), key + " set without a domain: " + show(it->second));
        else
          check(it->second.rfind(domain + ":", 0) == 0, key + " is not domain:port: " + show(it->second));
      }
    }
  } catch (const Failure&) {
    hostsRaised = true;
  }
  check(hostsRaised == anyBad(kHostKeys), "GetHttpsAndHttpHost raised " + std::to_string(hostsRaised) +
                                              " but a non-string value is present " +
                                              std::to_string(anyBad(kHostKeys)));

  // Binary: exactly three keys; an address is set exactly when its host or
  // domain is.
  bool binaryRaised = false;
  try {
    auto binary = check_model::GetBinaryAddress(cfg);
    check(binary.size() == 3, "binary map has " + std::to_string(binary.size()) + " entries");
    const std::tuple<const char*, const char*, const char*> classes[] = {
        {"singal_channel_addr_inner", "/box/base/tcp_singal_channel_addr_inner", "/box/base/domain_name_inner"},
        {"singal_channel_addr_outer", "/box/base/tcp_singal_channel_addr", "/box/base/domain_name"},
        {"singal_channel_addr_private", "/box/base/tcp_singal_channel_addr_private",
         "/box/base/domain_name_private"}};
    for (const auto& [key, hostKey, domainKey] : classes) {
      auto it = binary.find(key);
      check(it != binary.end(), std::string("binary map lacks ") + key);
      std::string host = stringAt(cfg, hostKey), domain = stringAt(cfg, domainKey);
      std::string expectHead = !host.empty() ? host : domain;
      if (expectHead.empty())
        check(it->second.empty(), std::string(key) + " set without host or domain: " + show(it->second));
      else
        check(it->second.rfind(expectHead + ":", 0) == 0, std::string(key) + " is not host:port: " + show(it->second));
    }
  } catch (const Failure&) {
    binaryRaised = true;
  }
  check(binaryRaised == anyBad(kBinaryKeys), "GetBinaryAddress raised " + std::to_string(binaryRaised) +
                                                 " but a non-string value is present " +
                                                 std::to_string(anyBad(kBinaryKeys)));

  // UDP: the ip list is the comma-separated pieces of the ip value (none when
  // absent), the port is the port value.
  bool udpRaised = false;
  try {
    auto [ips, port] = check_model::ClusterGetBoxUdpAddress(cfg);
    bool hasIp = cfg.find("/box/base/ip") != cfg.end();
    std::string ip = stringAt(cfg, "/box/base/ip");
    size_t pieces = hasIp ? static_cast<size_t>(std::count(ip.begin(), ip.end(), ',')) + 1 : 0;
    check(ips.size() == pieces, "udp address list has " + std::to_string(ips.size()) + " entries, want " +
                                    std::to_string(pieces));
    std::string joined;
    for (size_t i = 0; i < ips.size(); ++i) joined += (i ? "," : "") + ips[i];
    check(joined == ip, "udp addresses do not rejoin to the ip value: " + show(joined));
    check(port == stringAt(cfg, "/box/mcu/udp_port"), "udp port differs: " + show(port));
  } catch (const Failure&) {
    udpRaised = true;
  }
  bool udpBad = presentNotString(cfg, "/box/base/ip") || presentNotString(cfg, "/box/mcu/udp_port");
  check(udpRaised == udpBad, "ClusterGetBoxUdpAddress raised " + std::to_string(udpRaised) +
                                 " but a non-string value is present " + std::to_string(udpBad));
}

// ---------------------------------------------------------------- binary_reply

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
  support::ReadOnce read = [&](char* buf, size_t n, std::string& error) -> size_t {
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
  bool answered = support::readEchoReply(read, error);

  check(!asked.empty() && asked[0] == 2, "the header read does not ask for 2 bytes");
  size_t length = (static_cast<size_t>(static_cast<unsigned char>(peerHeader[0])) << 8) |
                  static_cast<unsigned char>(peerHeader[1]);
  check(support::announcedLength(peerHeader) == length, "announcedLength disagrees");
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

// Name -> body, for the replay and the entry points.
struct Target {
  const char* name;
  void (*run)(const uint8_t*, size_t);
};
inline constexpr Target kTargets[] = {
    {"config_decode", configDecode}, {"json_format", jsonFormat}, {"mask", maskProperties},
    {"box_config", boxConfig},       {"binary_reply", binaryReply},
};

}  // namespace vantor::fuzz
