#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::util {

// Replaces with "***" a credential wherever it stands as one, whatever its
// length: the value of every secret_key and session_id query parameter (it
// runs to the next '&', '#', quote, white space, comma or angle bracket: a
// log line goes on after the URL) and of every "token" and "access_tocken"
// member of a JSON text.
std::string maskQueryCredentials(std::string_view text);

// The credentials one run knows (the configured secret key, the session id
// and tokens it learned), so that mask() hides them wherever they show up,
// e.g. echoed back in an error body. Each run has its own: one run's output
// never depends on another's credentials, and they go with the run. Values
// shorter than kMinSecretLength are not remembered: a short one ("127",
// "BOX") also stands in the report's own text (an address, a box code),
// which hiding it would rewrite; it is hidden only where it stands as the
// credential (above). Safe to use from the run's threads at once.
inline constexpr size_t kMinSecretLength = 8;
class Secrets {
 public:
  void remember(std::string_view value);
  std::size_t size() const;

 private:
  friend std::string mask(std::string_view text, const Secrets* secrets);
  mutable std::mutex m_;
  std::vector<std::string> values_;  // longest first, so a secret that holds another is hidden whole
};
using SecretsPtr = std::shared_ptr<Secrets>;

// maskQueryCredentials plus every credential `secrets` holds (none: the
// credential places only), in the text as it is and as a JSON writer
// (escapes), a URL encoder (percent-escapes in either hex case, '+' for a
// space) or both may have spelled it: the spelled span is replaced. Every
// text that is logged, or printed from an outside message, goes through
// here.
std::string mask(std::string_view text, const Secrets* secrets);
inline std::string mask(std::string_view text, const SecretsPtr& secrets) { return mask(text, secrets.get()); }

}  // namespace vantor::util
