#pragma once
#include <optional>
#include <string>
#include <string_view>

// Pieces every network backend shares, so both report the same status lines
// and error texts and refuse the same URLs.
namespace vantor::platform {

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

// OS error texts start upper-case ("Connection refused"); the program's
// messages are lower-case, so the first letter is lowered.
std::string lowerFirst(std::string s);

// ASCII lower case (scheme-free protocol words: header values, host names).
std::string asciiLower(std::string s);

// `s` without leading and trailing spaces and tabs.
std::string trimBlanks(const std::string& s);

}  // namespace vantor::platform
