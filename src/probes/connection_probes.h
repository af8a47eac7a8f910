#pragma once
// The WebSocket, binary and UDP probes and the room server's discovery. Each
// probe reports its progress and its result to `events` as it goes (the
// report words them and keeps the result's record); none prints.
#include "probes/binary_probe.h"
#include "probes/discovery.h"
#include "probes/udp_probe.h"
#include "probes/websocket_probe.h"
