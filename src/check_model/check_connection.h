#pragma once
#include <string>
#include <vector>

namespace vantor::check_model {

// Room server addresses from the management API; empty when discovery failed.
std::string getWebsocketAddr();
std::string getBinaryAddr();

void CheckWebsocketConnection();
void CheckWebsocketConnectionByAddress(const std::string& websocketAddr, const std::string& pathPrefix,
                                       const std::string& flag);
void CheckWebsocketConnectionByAddressNoEcho(const std::string& websocketAddr, const std::string& pathPrefix);

bool CheckBinaryConnection();
bool CheckBinaryConnectionByAddr(const std::string& binaryAddr, const std::string& flag);
bool CheckBinaryConnectionByAddrNoEcho(const std::string& binaryAddr);

bool CheckUdpConnection();
void sendUdpPing(const std::string& serverAddr);
// sendUdpPing for every address, a bounded number at a time; returns when all
// are done. The lines come in the order the probes finish.
void probeUdpAddresses(const std::vector<std::string>& addrs);

// Host and path that CheckWebsocketConnection dials for a discovered address.
struct WsTarget {
  std::string host;  // with port; "443" added after a bare ':'
  std::string path;
};
WsTarget splitDiscoveredWsAddr(const std::string& addr);

}  // namespace vantor::check_model
