#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vantor::support {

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

// "wss://host/path": a '/' goes between host and a path that lacks it.
std::string wssUrlText(std::string_view host, std::string_view path);

// The 10-byte echo frame: big-endian length 8, a 0 byte, then "qorecho".
std::string echoFrame();
inline constexpr std::string_view kEchoPayload = "qorecho";

}  // namespace vantor::support
