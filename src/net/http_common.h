#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "util/text.h"

// Pieces every network backend shares, so both report the same status lines
// and error texts and refuse the same URLs.
namespace vantor::net {

// The standard reason phrase of a status code, "" for codes not listed.
const char* reasonPhrase(int code);

// "404 Not Found": the code and the peer's reason phrase, or the standard one
// when the peer sent none (HTTP/2 never does).
std::string statusLineText(int code, std::string_view reason);

// A URL must name its scheme, and only http and https are spoken. The scheme
// is what precedes ":/" (letters first, then letters, digits, '+', '-', '.');
// without one the URL is refused rather than guessed as http. On refusal
// `why` is the reason, e.g. unsupported protocol scheme "ftp".
bool hasHttpScheme(std::string_view url, std::string& why);

// A URL holding a control character (below 0x20, or DEL) is refused before
// any network library sees it: a NUL would cut the request short, a line
// break could reshape it. Returns the whole error text for such a URL
// (`Get "<url>": invalid control character in URL`, with the characters
// shown as \xNN), or nothing when the URL is free of them.
std::optional<std::string> controlCharacterError(std::string_view url);

using util::asciiLower;
using util::lowerFirst;

// An environment variable's value; nullopt when it is not set (set but
// empty is the empty text).
std::optional<std::string> envValue(const char* name);

// Brackets around an IPv6 literal, as in URLs, Host headers and messages.
std::string bracketed(const std::string& host);
// "host:port", the host bracketed when it is an IPv6 literal.
std::string joinHostPort(const std::string& host, const std::string& port);

// `s` without leading and trailing spaces and tabs.
std::string trimBlanks(const std::string& s);

// A Windows FILETIME (100 ns steps since 1601-01-01 UTC) in whole seconds
// since the Unix epoch, rounded down.
long long unixSecondsOfFileTime(unsigned long long fileTime);

}  // namespace vantor::net
