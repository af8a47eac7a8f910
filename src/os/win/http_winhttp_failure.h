#pragma once
// The HTTP client's failures on WinHTTP, in the words and kinds the Linux
// client gives them.
#include <winsock2.h>
#include <windows.h>

#include <string>

#include "net/net_failure.h"

namespace vantor::net::winhttp {

inline constexpr DWORD kMaxRedirects = 10;

// How far a request got: what its failure texts depend on.
struct Progress {
  bool everConnected = false;
  bool requestSent = false;
  bool headReceived = false;
  DWORD secureFlags = 0;
  int redirects = 0;
};

// The reason a request failed with `error`, given how far it got.
std::string reasonOf(DWORD error, const Progress& p);
// The kind of the same failure.
NetFailure kindOf(DWORD error, const Progress& p);

}  // namespace vantor::net::winhttp
