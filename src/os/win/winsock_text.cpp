#include "os/win/winsock_text.h"

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include "net/connection_limit.h"
#include "os/win/wide.h"

namespace vantor::net {

std::string winsockText(int code, bool datagram) {
  switch (code) {
    case WSAECONNREFUSED:
    case ERROR_CONNECTION_REFUSED:
    case ERROR_PORT_UNREACHABLE:
      return "connection refused";
    case WSAECONNRESET:
    case ERROR_NETNAME_DELETED:
      return datagram ? "connection refused" : "connection reset by peer";
    case WSAETIMEDOUT:
    case ERROR_SEM_TIMEOUT:
      return "connection timed out";
    case WSAENETUNREACH:
    case ERROR_NETWORK_UNREACHABLE:
      return "network is unreachable";
    case WSAEHOSTUNREACH:
    case ERROR_HOST_UNREACHABLE:
      return "no route to host";
    case WSAECONNABORTED:
    case ERROR_CONNECTION_ABORTED:
      return "software caused connection abort";
    case WSAENETDOWN:
      return "network is down";
    case WSAEHOSTDOWN:
      return "host is down";
    case WSAENETRESET:
      return "network dropped connection on reset";
    case WSAEADDRNOTAVAIL:
      return "cannot assign requested address";
    case WSAEADDRINUSE:
      return "address already in use";
    case WSAENOBUFS:
      return "no buffer space available";
    case WSAEMSGSIZE:
      return "message too long";
    case WSAENOTCONN:
      return "transport endpoint is not connected";
    case WSAESHUTDOWN:
      return "cannot send after transport endpoint shutdown";
    case WSAEACCES:
      return "permission denied";
    case WSAEINVAL:
      return "invalid argument";
    case WSAEAFNOSUPPORT:
      return "address family not supported by protocol";
    case WSAEMFILE:
      return "too many open files";
    default:
      break;
  }
  // Anything rarer in the system's own words, in English where the system
  // has them (UTF-8 either way).
  std::string text = os::systemErrorText(static_cast<DWORD>(code), nullptr, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) text = os::systemErrorText(static_cast<DWORD>(code));
  return text.empty() ? "winsock error " + std::to_string(code) : text;
}

NetFailure winsockFailure(int code, bool datagram) {
  switch (code) {
    case 0: return NetFailure::None;
    case WSAECONNREFUSED:
    case ERROR_CONNECTION_REFUSED:
    case ERROR_PORT_UNREACHABLE: return NetFailure::Refused;
    case WSAECONNRESET:
    case ERROR_NETNAME_DELETED: return datagram ? NetFailure::Refused : NetFailure::PeerClosed;
    case WSAECONNABORTED:
    case ERROR_CONNECTION_ABORTED:
    case WSAESHUTDOWN: return NetFailure::PeerClosed;
    case WSAETIMEDOUT:
    case ERROR_SEM_TIMEOUT: return NetFailure::TimedOut;
    case WSAENETUNREACH:
    case ERROR_NETWORK_UNREACHABLE:
    case WSAEHOSTUNREACH:
    case ERROR_HOST_UNREACHABLE:
    case WSAENETDOWN:
    case WSAENETRESET: return NetFailure::Unreachable;
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case WSANO_DATA: return NetFailure::Resolve;
    case ERROR_OPERATION_ABORTED: return NetFailure::Closed;  // also WSA_OPERATION_ABORTED (a stop: RunStop::closedAs)
    default: return NetFailure::Other;
  }
}

NetFailure winHttpFailure(unsigned long code) {
  switch (code) {
    case 0: return NetFailure::None;
    case ERROR_WINHTTP_TIMEOUT: return NetFailure::TimedOut;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return NetFailure::Resolve;
    case ERROR_WINHTTP_CANNOT_CONNECT: return NetFailure::Unreachable;
    case ERROR_WINHTTP_CONNECTION_ERROR: return NetFailure::PeerClosed;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return NetFailure::TlsExpired;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return NetFailure::TlsWrongHost;
    case ERROR_WINHTTP_SECURE_INVALID_CA: return NetFailure::TlsUntrusted;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return NetFailure::Tls;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL: return NetFailure::BadAddress;
    case ERROR_WINHTTP_OPERATION_CANCELLED: return NetFailure::Closed;  // a stop: RunStop::closedAs
    default: {
      const NetFailure kind = winsockFailure(static_cast<int>(code));
      return kind;
    }
  }
}

}  // namespace vantor::net
