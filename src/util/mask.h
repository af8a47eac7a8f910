#pragma once
#include <string>
#include <string_view>

namespace vantor::util {

// Replaces with "***" a credential wherever it stands as one, whatever its
// length: the value of every secret_key and session_id query parameter (it
// runs to the next '&', '#', quote, white space, comma or angle bracket: a
// log line goes on after the URL) and of every "token" and "access_tocken"
// member of a JSON text.
std::string maskQueryCredentials(std::string_view text);

// Remembers a credential (the configured secret key, a session id, a token)
// so that mask() hides it wherever it shows up, e.g. echoed back in an error
// body. Values shorter than kMinSecretLength are not remembered: a short one
// ("127", "BOX") also stands in the report's own text (an address, a box
// code), which hiding it would rewrite; it is hidden only where it stands as
// the credential (above).
inline constexpr size_t kMinSecretLength = 8;
void rememberSecret(std::string_view value);
void forgetSecretsForTest();

// maskQueryCredentials plus every remembered secret, in the text as it is
// and as a JSON writer (escapes), a URL encoder (percent-escapes in either
// hex case, '+' for a space) or both may have spelled it: the spelled span is
// replaced. Every text that is logged, or printed from an outside message,
// goes through here.
std::string mask(std::string_view text);

}  // namespace vantor::util
