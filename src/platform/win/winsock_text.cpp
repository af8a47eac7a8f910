#include "platform/win/winsock_text.h"

#include <winsock2.h>
#include <windows.h>

#include "platform/win/wide.h"

namespace vantor::platform {

// Winsock and Win32 numbers for the same event share a case group, because a failed socket call
// and a failed overlapped operation can report it under different numbers.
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
  std::string text = systemErrorText(static_cast<DWORD>(code), nullptr, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // The first lookup asks for US English and comes back empty where the system lacks that
  // language; this one passes language 0, which lets the system choose. If both are empty, the
  // number itself is printed, so the caller still gets some text.
  if (text.empty()) text = systemErrorText(static_cast<DWORD>(code));
  return text.empty() ? "winsock error " + std::to_string(code) : text;
}

}  // namespace vantor::platform
