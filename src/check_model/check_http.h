#pragma once
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "support/format.h"

namespace vantor::check_model {

using support::Json;

// GET through a fresh client of the box TLS profile, body decoded as a JSON
// object. Exactly one of: an error (no response, or the body could not be
// read); an object; neither (the body is not a JSON object).
struct FetchResult {
  std::optional<Json> object;
  std::optional<std::string> error;
};
FetchResult HttpsClientGet(const std::string& url);

// Whether the plain HTTP host and the HTTPS host answer at all.
std::pair<bool, bool> CheckHttpOrHttps(const std::string& httpHost, const std::string& httpsHost);

// Whether HttpHost + "/box/detect/check" answers 200.
bool CheckRestApi();

// Fetches the five service ports into ServiceAllPort; the error to print when
// the fetch failed.
std::optional<std::string> GetServiceLinstenPort();
void PrintServicePortInfos();
void GetPortListenStatus(const Json& data, const std::string& name);
// The port line without its line break.
std::string portLine(const std::string& name, const Json* port, bool listening);

// (HttpHost answers, HttpsHost answers, session id or empty)
std::tuple<bool, bool, std::string> GetSessionByAccessKey();

}  // namespace vantor::check_model
