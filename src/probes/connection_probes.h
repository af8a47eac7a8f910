#pragma once
// The WebSocket, binary and UDP probes and the room server's discovery. Each
// probe returns its result and reports its progress to `events` as it goes
// (the report words it); none prints.
#include "probes/binary_probe.h"
#include "probes/discovery.h"
#include "probes/udp_probe.h"
#include "probes/websocket_probe.h"
