#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace vantor::config {

// The one configuration record, filled once by Init and read-only afterwards.
struct ServerConfigRecord {
  std::string LogLevel;
  std::string LogPath;
  std::string LogOutToStd;
  std::string HttpHost;
  std::string HttpsHost;
  std::string AccessKey;
  std::string SecretKey;
  bool IsCertified = false;
  std::string WebSocket;
  std::string Binary;
  std::string TestType;
  bool Echo = false;
  bool IsCluster = false;
  std::string PathPrefix;
};

inline constexpr int LogFlag = 13;

// Decodes a configuration document into `cfg`: keys match field names in any
// letter case, a later duplicate wins, null leaves a field alone, a value of
// the wrong JSON type is not taken (the other fields still are) and reported.
// Invalid JSON, a byte-order mark or a top level that is not an object set
// nothing. Returns the error to report, if any; `source` names the document.
std::optional<std::string> Decode(std::string_view data, std::string_view source, ServerConfigRecord& cfg);

// Loads filePath into `cfg`: the defaults stay for what could not be read or
// decoded. Returns the read and decode errors, in that order (the caller
// prints them, one line each, and the run goes on).
std::vector<std::string> Init(const std::string& filePath, ServerConfigRecord& cfg);

}  // namespace vantor::config
