#pragma once
// The binary TCP probes: the echo frame and its reply, and the hold test.
// Each returns its result and reports its progress to `events` as it goes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "probes/net.h"
#include "probes/settings.h"
#include "results/check_result.h"

namespace vantor::probes {

std::optional<results::CheckResult> CheckBinaryConnection(const Net& net, const std::string& binaryAddr,
                                                 const std::shared_ptr<results::ProbeEvents>& events);
std::optional<results::CheckResult> CheckBinaryConnectionByAddr(const Net& net, const std::string& binaryAddr,
                                                       const std::shared_ptr<results::ProbeEvents>& events);
std::optional<results::CheckResult> CheckBinaryConnectionByAddrNoEcho(const Net& net, const std::string& binaryAddr,
                                                             const std::shared_ptr<results::ProbeEvents>& events);

}  // namespace vantor::probes
