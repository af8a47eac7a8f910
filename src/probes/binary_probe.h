#pragma once
// The binary TCP probes: the echo frame and its reply, and the hold test.
// Each reports to `events` as it goes (see websocket_probe.h): a failed dial
// or the echo's verdict, reported once, is its result.
#include <memory>
#include <string>
#include <vector>

#include "probes/net.h"
#include "probes/settings.h"
#include "results/check_result.h"

namespace vantor::probes {

void CheckBinaryConnection(const Net& net, const std::string& binaryAddr,
                           const std::shared_ptr<results::ProbeEvents>& events);
void CheckBinaryConnectionByAddr(const Net& net, const std::string& binaryAddr,
                                 const std::shared_ptr<results::ProbeEvents>& events);
void CheckBinaryConnectionByAddrNoEcho(const Net& net, const std::string& binaryAddr,
                                       const std::shared_ptr<results::ProbeEvents>& events);

}  // namespace vantor::probes
