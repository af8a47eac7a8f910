#pragma once
#include <windows.h>
#include <winhttp.h>

#include <optional>

namespace vantor::net {

// The earliest notAfter (seconds since the epoch) among the certificates the
// server presented on a request's TLS connection: its own certificate and
// the others it sent with it. nullopt when the request has no server
// certificate (plain http, or an answer that came from a proxy).
std::optional<long long> presentedNotAfter(HINTERNET request);

}  // namespace vantor::net
