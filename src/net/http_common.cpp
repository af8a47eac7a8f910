// Status texts, error-text case and the URL scheme rule shared by the backends.
#include "net/http_common.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vantor::net {

// An unlisted code gives an empty string, not null, which statusLineText relies on when it builds
// its view.
const char* reasonPhrase(int code) {
  switch (code) {
    case 100: return "Continue"; case 101: return "Switching Protocols";
    case 200: return "OK"; case 201: return "Created"; case 202: return "Accepted";
    case 203: return "Non-Authoritative Information"; case 204: return "No Content";
    case 205: return "Reset Content"; case 206: return "Partial Content";
    case 300: return "Multiple Choices"; case 301: return "Moved Permanently"; case 302: return "Found";
    case 303: return "See Other"; case 304: return "Not Modified"; case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request"; case 401: return "Unauthorized"; case 403: return "Forbidden";
    case 404: return "Not Found"; case 405: return "Method Not Allowed"; case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required"; case 408: return "Request Timeout";
    case 409: return "Conflict"; case 410: return "Gone"; case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long"; case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error"; case 501: return "Not Implemented"; case 502: return "Bad Gateway";
    case 503: return "Service Unavailable"; case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

std::string statusLineText(int code, std::string_view reason) {
  // Only the view shrinks; the caller's text stays as it is. A reason of blanks and line ends
  // becomes empty and so counts as missing.
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\r' || reason.back() == '\n'))
    reason.remove_suffix(1);
  while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
  std::string line = std::to_string(code);
  // The peer's own reason wins over the table. 404 without one gives "404 Not Found"; 299 without
  // one gives "299", with no trailing blank.
  if (reason.empty()) reason = reasonPhrase(code);
  if (!reason.empty()) line.append(" ").append(reason);
  return line;
}

bool hasHttpScheme(std::string_view url, std::string& why) {
  size_t i = 0;
  // The cast matters: isalpha is undefined for a negative char. i stays 0 when the text does not
  // start with a letter.
  if (!url.empty() && std::isalpha(static_cast<unsigned char>(url[0]))) {
    i = 1;
    while (i < url.size() &&
           (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
      ++i;
  }
  // The length test must precede the indexing. "localhost:8080" stops at i = 9 with '8' after the
  // colon, so it counts as having no scheme.
  if (i == 0 || i + 1 >= url.size() || url[i] != ':' || url[i + 1] != '/') {
    why = "unsupported protocol scheme \"\"";
    return false;
  }
  const std::string scheme = asciiLower(std::string(url.substr(0, i)));
  if (scheme != "http" && scheme != "https") {
    why = "unsupported protocol scheme \"" + scheme + "\"";
    return false;
  }
  return true;
}

std::optional<std::string> controlCharacterError(std::string_view url) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // control characters.
  auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  if (std::none_of(url.begin(), url.end(), isControl)) return std::nullopt;
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (char c : url) {
    if (isControl(c)) {
      const auto b = static_cast<unsigned char>(c);
      shown += "\\x";
      // High four bits first, then the low four: a line feed (0x0a) is shown as \x0a.
      shown += kHex[b >> 4];
      shown += kHex[b & 15];
    } else {
      shown += c;
    }
  }
  return "Get \"" + shown + "\": invalid control character in URL";
}


std::string trimBlanks(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  // A non-blank exists here, so the second search succeeds: "  ab " has b = 2 and last 3, length
  // 2.
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A variable set to nothing gives an empty string, not nullopt.
std::optional<std::string> envValue(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

// Any colon marks an IPv6 literal, so the host must come without brackets: "::1" becomes "[::1]".
std::string bracketed(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string joinHostPort(const std::string& host, const std::string& port) { return bracketed(host) + ":" + port; }

long long unixSecondsOfFileTime(unsigned long long fileTime) {
  constexpr long long kEpochDifference = 11644473600LL;  // 1601-01-01 to 1970-01-01, in seconds
  // The input counts 100 ns steps, so fractions of a second are dropped. Dividing before the cast
  // keeps the value within the signed range; 116444736000000000 gives 0, earlier times a negative
  // result.
  const long long seconds = static_cast<long long>(fileTime / 10000000ULL);
  return seconds - kEpochDifference;
}

}  // namespace vantor::net
