#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vantor::util {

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




}  // namespace vantor::util
