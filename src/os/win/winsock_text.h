// Winsock and Windows network failures in the words the Linux build prints
// (its strerror texts, lower case), so a log reads the same on both systems
// and never depends on the system's language or code page.
#pragma once

#include <string>

#include "net/net_failure.h"

namespace vantor::net {

// `datagram`: the code came from a UDP socket, where WSAECONNRESET is an
// ICMP "port unreachable" (Linux reports that as a refused connection).
std::string winsockText(int code, bool datagram = false);

// The failure kind of the same codes.
NetFailure winsockFailure(int code, bool datagram = false);

// The failure kind of a WinHTTP error code (ERROR_WINHTTP_..., or a Winsock
// code it passed on). CANNOT_CONNECT does not say refused from unreachable:
// it counts as unreachable.
NetFailure winHttpFailure(unsigned long code);

// WinHTTP's CANNOT_CONNECT: refused, unreachable or out of time, WinHTTP
// does not say which (a refused port alone takes it about 2 s of retries).
inline constexpr const char* kCannotConnectText = "cannot connect (refused, unreachable or timed out)";

}  // namespace vantor::net
