#pragma once
// What the checks take from the configuration, handed to them by the run's
// entry points (no check reads the configuration record itself).
#include <string>

#include "config/config.h"

namespace vantor::probes {

struct Settings {
  std::string httpHost;
  std::string httpsHost;
  std::string accessKey;
  std::string secretKey;
  std::string pathPrefix;
  bool isCertified = false;  // true: certificates are not verified
};

inline Settings settingsFrom(const config::ServerConfigRecord& c) {
  return {c.HttpHost, c.HttpsHost, c.AccessKey, c.SecretKey, c.PathPrefix, c.IsCertified};
}

}  // namespace vantor::probes
