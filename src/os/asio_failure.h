#pragma once
// The failure kind of a socket-level error, for the backends built on Asio
// (POSIX sockets and Winsock alike: Asio's error values are the system's).
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "net/connection_limit.h"
#include "net/net_failure.h"

namespace vantor::net {

inline NetFailure socketFailure(const boost::system::error_code& ec, bool datagram = false) {
  namespace e = boost::asio::error;
  if (!ec) return NetFailure::None;
  if (ec == e::connection_refused) return NetFailure::Refused;
  // An ICMP "port unreachable" reaches a Winsock UDP socket as a reset.
  if (ec == e::connection_reset && datagram) return NetFailure::Refused;
  if (ec == e::timed_out) return NetFailure::TimedOut;
  if (ec == e::connection_reset || ec == e::connection_aborted || ec == e::broken_pipe || ec == e::eof ||
      ec == e::shut_down)
    return NetFailure::PeerClosed;
  if (ec == e::host_unreachable || ec == e::network_unreachable || ec == e::network_down ||
      ec == e::network_reset)
    return NetFailure::Unreachable;
  if (ec == e::host_not_found || ec == e::host_not_found_try_again || ec == e::no_data ||
      ec == e::service_not_found)
    return NetFailure::Resolve;
  if (ec == e::operation_aborted) return NetFailure::Closed;  // cancelled here (a stop: RunStop::closedAs)
  return NetFailure::Other;
}

// A raw errno (POSIX) or Winsock code.
inline NetFailure socketFailure(int code, bool datagram = false) {
  return socketFailure(boost::system::error_code(code, boost::system::system_category()), datagram);
}

}  // namespace vantor::net
