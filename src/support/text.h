#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vantor::support {

// ASCII lower case (protocol words: schemes, header values, host names,
// level names); other bytes stay.
std::string asciiLower(std::string s);

// The first letter lowered, for a system's error text ("Connection refused"
// -> "connection refused"): the program's messages are lower-case. With
// keepAcronyms, a text that starts with an acronym ("HTTP ...") stays.
std::string lowerFirst(std::string s, bool keepAcronyms = false);

// Splits at every occurrence of sep; "" gives one empty piece.
std::vector<std::string> splitAll(std::string_view s, char sep);

// A JSON string literal (quotes included) with <, >, & written as \u003c,
// \u003e, \u0026, as web-safe encoders do.
std::string jsonQuoteHtmlSafe(std::string_view s);

// Query component escaping: unreserved bytes stay, space becomes '+', every
// other byte %XX with upper-case hex digits.
std::string queryEscape(std::string_view s);

// Path escaping for the text form of a URL: letters, digits and
// -_.~$&+,/:;=@ stay, every other byte becomes %XX.
std::string escapePath(std::string_view path);

// `s` as it may reach a terminal or a log line: control characters other
// than tab (C0, DEL, and C1 U+0080-U+009F) and bytes that are not UTF-8 are
// written as visible escapes (\n, \r, \x1b, \u009b, \xff), so a peer's
// text can neither drive the terminal nor start a line of its own. Valid
// UTF-8 text without such characters (the report's own lines) is unchanged.
std::string visible(std::string_view s);

// Whether `s` has the form host[:port] that an address handed over by a peer
// must have before it is dialled: a host name (letters, digits, '-', '_',
// '.'), an IPv4 address or a bracketed IPv6 address, then optionally ':' and
// up to five digits (an empty port takes the default). Nothing else: no user
// info, path, scheme, blank or second port.
bool isHostPort(std::string_view s);

// "wss://host/path": a '/' goes between host and a path that lacks it.
std::string wssUrlText(std::string_view host, std::string_view path);

// The 10-byte echo frame: big-endian length 8, a 0 byte, then "qorecho".
std::string echoFrame();
inline constexpr std::string_view kEchoPayload = "qorecho";

}  // namespace vantor::support
