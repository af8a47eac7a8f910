#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/format.h"

namespace vantor::check_model {

using AddressMap = std::map<std::string, std::string>;

void CheckClusterInfo();
void GetBoxList(const std::string& sessionId);

// Addresses named by a box's configuration (pure; raise on a present value
// that is not a JSON string).
AddressMap GetHttpsAndHttpHost(const support::Json& boxConfigInfo);
AddressMap GetBinaryAddress(const support::Json& boxConfigInfo);
std::pair<std::vector<std::string>, std::string> ClusterGetBoxUdpAddress(const support::Json& boxConfigInfo);

void CheckHtppInfo(const std::string& boxCode, const AddressMap& httpAddress);
void CheckWebsocketAddress(const std::string& boxCode, const AddressMap& httpAddress);
void CheckBinaryAddress(const std::string& boxCode, const AddressMap& binaryAddress);
bool ClusterCheckUdpConnection(const std::vector<std::string>& udpAddress, const std::string& udpPort);

// %+v of an address map: map[k:v ...] in key order.
support::Json addressMapJson(const AddressMap& m);

}  // namespace vantor::check_model
