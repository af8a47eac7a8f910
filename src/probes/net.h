#pragma once
// The network a run's checks use, beside the waits its probes keep (which the
// probes' own tests shorten).
#include <chrono>

#include "net/network.h"
#include "util/mask.h"

namespace vantor::probes {

// The network a run's checks use, and how long its probes wait.
struct Net {
  net::Network* network = nullptr;  // the run's (RunOptions::net): the system's, or a test's
  std::chrono::milliseconds echoWait{2000};     // WebSocket and binary probes: the echo
  std::chrono::milliseconds udpWait{5000};      // a UDP probe: its answer
  std::chrono::milliseconds binaryDial{3000};   // the binary probes' TCP dial
  std::chrono::milliseconds wsHandshake{45000}; // a WebSocket dial, TLS and upgrade included
  long discoveryConnectMs = 10000;              // the room server discovery's requests
  long discoveryTotalMs = 30000;
  // The credentials the run learns (a session id, tokens), which its masking
  // hides: every copy of the run's Net shares them.
  util::SecretsPtr secrets = std::make_shared<util::Secrets>();
};

}  // namespace vantor::probes
