#pragma once
#include <optional>
#include <string>

#include "support/format.h"

namespace vantor::check_model {

// The run of box mode: the full report ("ALL") or one probe ("WEBSOCKET", "BINARY").
void CheckBoxInfo();

std::optional<support::Json> GetServiceStatus(const std::string& service, const std::string& hosts);
void PrintServiceStatus(const std::string& service, const std::string& hosts);
void PrintBoxAllServiceStatus(const std::string& hosts);

// The service line for a decoded answer (nullptr: no answer); raises on a
// member of the wrong type.
std::string serviceLine(const std::string& service, const support::Json* result);

inline const std::string kSeparator(73, '-');

}  // namespace vantor::check_model
