#pragma once
// The room server's addresses, as the management API names them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "probes/net.h"
#include "probes/settings.h"
#include "results/check_result.h"

namespace vantor::probes {

// Room server addresses from the management API; empty when discovery failed.
std::string getWebsocketAddr(const Net& net, const Settings& cfg);
std::string getBinaryAddr(const Net& net, const Settings& cfg);

}  // namespace vantor::probes
