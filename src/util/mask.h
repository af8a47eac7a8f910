#pragma once
#include <string>
#include <string_view>

namespace vantor::util {

// Replaces the value of every secret_key and session_id query parameter in
// `text` with "***". The value runs to the next '&', '#', quote, white space,
// comma or angle bracket (a log line goes on after the URL).
std::string maskQueryCredentials(std::string_view text);

// Remembers a credential (the configured secret key, a session id, a token)
// so that mask() hides it wherever it shows up, e.g. echoed back in an error
// body. Values shorter than kMinSecretLength are not remembered: hiding every
// occurrence of one or two characters would wreck the log for nothing.
inline constexpr size_t kMinSecretLength = 3;
void rememberSecret(std::string_view value);
void forgetSecretsForTest();

// maskQueryCredentials plus every remembered secret. Every text that is
// logged, or printed from an outside message, goes through here.
std::string mask(std::string_view text);

}  // namespace vantor::util
