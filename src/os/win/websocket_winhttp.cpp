// WebSocket client over TLS on WinHTTP (Schannel, the Windows trust store).
//
// The session is asynchronous: every WinHTTP call returns at once and its
// completion arrives in the status callback, which records it in the shared
// state and wakes the waiting thread. Waits are therefore ours to bound: the
// dial waits under one deadline (WinHTTP's own time-outs are set as well, but
// Wine ignores the receive one during the handshake), and close() wakes a
// pending read at once whatever WinHTTP then does with the receive it had.
//
// Handles are only used outside the state lock (WinHTTP may call the
// callback on the calling thread) but never while they may be closed: a
// call registers itself first, and close() leaves the closing of the handles
// to the last call still in flight. The state, with the receive buffer that a
// cancelled receive may still write to, lives until WinHTTP reports the last
// handle closed.
#include "os/win/certificate_flags.h"
#include "os/win/websocket_core.h"
#include "os/win/server_cert.h"
#include "os/win/wide.h"
#include "os/win/websocket_diagnosis.h"
#include "os/win/winsock_text.h"
#include "net/connection_limit.h"
#include "net/http_common.h"
#include "net/proxy.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace vantor::net {
namespace winws {

// Texts in the style of the Linux backend (lower case, no code) for what
// WinHTTP reports; the code is kept for anything less common.
std::string errorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "i/o timeout";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "no such host";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return kCannotConnectText;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "connection reset or closed by peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "invalid server response";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "certificate verify failed";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "secure channel error";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return std::string("certificate verify failed: ") + certificateWords(*winhttp::certificateProblemOfError(code));
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "the server asks for a client certificate";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "operation cancelled";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "out of memory";
    default:
      return "winhttp error " + std::to_string(code);
  }
}

bool Core::adopt(HINTERNET h) {
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
  if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) return false;
  std::lock_guard lock(mutex_);
  if (openHandles_++ == 0) self_ = shared_from_this();
  return true;
}

HINTERNET Core::enter(HINTERNET Core::*which) {
  std::lock_guard lock(mutex_);
  if (closed_ || !(this->*which)) return nullptr;
  ++inCall_;
  return this->*which;
}

void Core::leave() {
  bool last;
  {
    std::lock_guard lock(mutex_);
    last = --inCall_ == 0 && closed_;
  }
  if (last) closeHandles();
}

// Closing the handles ends the connection and cancels what is pending. Only
// done once no call is using them; the callback then reports each closing.
void Core::closeHandles() {
  std::array<HINTERNET, 4> handles{};
  {
    std::lock_guard lock(mutex_);
    if (handlesClosed_ || inCall_ > 0) return;
    handlesClosed_ = true;
    handles = {socket_, request_, connect_, session_};
    socket_ = request_ = connect_ = session_ = nullptr;
  }
  for (HINTERNET h : handles)
    if (h) WinHttpCloseHandle(h);
}

// The request handle is not needed once the socket handle exists.
void Core::closeRequest() {
  HINTERNET h;
  {
    std::lock_guard lock(mutex_);
    h = request_;
    request_ = nullptr;
  }
  if (h) WinHttpCloseHandle(h);
}

void Core::close() {
  {
    // Closing the handles would abort a close reply still on its way; it
    // gets a short while to go out (the verdict is already given).
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(1), [this] { return !shutdownPending_; });
    closed_ = true;
  }
  cv_.notify_all();
  closeHandles();
}

void CALLBACK Core::callback(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context) reinterpret_cast<Core*>(context)->onStatus(h, status, info, length);
}

void Core::onStatus(HINTERNET h, DWORD status, LPVOID info, DWORD length) {
  std::shared_ptr<Core> last;  // released after the lock, possibly the last owner
  {
    std::lock_guard lock(mutex_);
    const bool onSocket = h == socket_ && socket_ != nullptr;
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME:
        step_ = Step::Resolve;
        break;
      case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED:
      case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
        if (step_ == Step::Resolve) step_ = Step::Connect;
        break;
      case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
        if (step_ < Step::Proxy) step_ = proxied_ ? Step::Proxy : Step::Tls;
        break;
      case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        step_ = Step::Upgrade;
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        if (info && length >= sizeof(DWORD)) secureFailure_ |= *static_cast<DWORD*>(info);
        step_ = Step::Tls;
        break;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        dialOp_.done = true;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        if (onSocket && info) {
          auto* ws = static_cast<WINHTTP_WEB_SOCKET_STATUS*>(info);
          readOp_.done = true;
          readOp_.bytes = ws->dwBytesTransferred;
          readOp_.type = ws->eBufferType;
        }
        break;
      case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
        if (onSocket) writeOp_.done = true;
        break;
      case WINHTTP_CALLBACK_STATUS_SHUTDOWN_COMPLETE:
        if (onSocket) shutdownPending_ = false;
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        if (onSocket && info && length >= sizeof(WINHTTP_WEB_SOCKET_ASYNC_RESULT)) {
          auto* r = static_cast<WINHTTP_WEB_SOCKET_ASYNC_RESULT*>(info);
          Completion* op = nullptr;
          if (r->Operation == WINHTTP_WEB_SOCKET_RECEIVE_OPERATION) op = &readOp_;
          if (r->Operation == WINHTTP_WEB_SOCKET_SEND_OPERATION) op = &writeOp_;
          if (r->Operation == WINHTTP_WEB_SOCKET_SHUTDOWN_OPERATION) shutdownPending_ = false;
          if (op) {
            op->done = true;
            op->error = r->AsyncResult.dwError ? r->AsyncResult.dwError : ERROR_WINHTTP_CONNECTION_ERROR;
          }
        } else if (info && !onSocket) {
          auto* r = static_cast<WINHTTP_ASYNC_RESULT*>(info);
          dialOp_.done = true;
          dialOp_.error = r->dwError ? r->dwError : ERROR_WINHTTP_CONNECTION_ERROR;
        }
        break;
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        if (--openHandles_ == 0) last = std::move(self_);
        break;
      default:
        break;
    }
  }
  cv_.notify_all();
}

// ---------------------------------------------------------------- messages

NetError Core::sendBinary(std::string_view payload) {
  // WinHTTP reads the bytes after the call returns: they are kept here.
  {
    std::lock_guard lock(mutex_);
    writeBuffer_.assign(payload.data(), payload.size());
    writeOp_ = Completion{};
  }
  HINTERNET h = enter(&Core::socket_);
  if (!h) {
    return netError(stop_->closedKind(), std::string("write: ") + kClosedText);
  }
  DWORD e = WinHttpWebSocketSend(h, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE,
                                 writeBuffer_.empty() ? nullptr : writeBuffer_.data(),
                                 static_cast<DWORD>(writeBuffer_.size()));
  leave();
  if (e != NO_ERROR) {
    return netError(stop_->closedAs(winHttpFailure(e)), "write: " + errorText(e));
  }
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return writeOp_.done || closed_; });
  if (closed_ && (!writeOp_.done || writeOp_.error)) {
    return netError(stop_->closedKind(), std::string("write: ") + kClosedText);
  }
  if (writeOp_.error) {
    return netError(stop_->closedAs(winHttpFailure(writeOp_.error)), "write: " + errorText(writeOp_.error));
  }
  writeBuffer_.clear();
  return {};
}

NetError Core::readMessage() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      readOp_ = Completion{};
    }
    HINTERNET h = enter(&Core::socket_);
    if (!h) {
      return netError(stop_->closedKind(), std::string("read: ") + kClosedText);
    }
    DWORD e = WinHttpWebSocketReceive(h, readBuffer_.data(), static_cast<DWORD>(readBuffer_.size()), nullptr,
                                      nullptr);
    leave();
    if (e != NO_ERROR) {
      return netError(stop_->closedAs(winHttpFailure(e)), "read: " + errorText(e));
    }
    Completion op;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return readOp_.done || closed_; });
      if (closed_) {
        return netError(stop_->closedKind(), std::string("read: ") + kClosedText);
      }
      op = readOp_;
    }
    if (op.error) {
      return netError(stop_->closedAs(winHttpFailure(op.error)), "read: " + errorText(op.error));
    }
    if (op.type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
      USHORT code = 0;
      BYTE reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH] = {};
      DWORD reasonSize = 0;
      h = enter(&Core::socket_);
      if (h) {
        if (WinHttpWebSocketQueryCloseStatus(h, &code, reason, sizeof(reason), &reasonSize) != NO_ERROR)
          code = 0, reasonSize = 0;
        // Answer the close with the peer's own code and do not wait for the
        // peer to end the connection: the read ends here. The reply is sent
        // in the background; close() lets it finish.
        USHORT reply = code == 0 || code == WINHTTP_WEB_SOCKET_EMPTY_CLOSE_STATUS
                           ? static_cast<USHORT>(WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS)
                           : code;
        {
          std::lock_guard lock(mutex_);
          shutdownPending_ = true;  // before the call: its completion may come first
        }
        DWORD sent = WinHttpWebSocketShutdown(h, reply, nullptr, 0);
        // A code WinHTTP will not send (one a peer may not send back, such as
        // 1006) is refused with ERROR_INVALID_PARAMETER, and only that refusal
        // leaves the connection standing: 1000 goes out instead. Any other
        // error means WinHTTP has aborted the connection, and nothing is
        // tried again.
        if (sent == ERROR_INVALID_PARAMETER)
          sent = WinHttpWebSocketShutdown(h, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
        if (sent != ERROR_IO_PENDING) {
          std::lock_guard lock(mutex_);
          shutdownPending_ = false;  // done already, or the connection is gone
        }
        leave();
      }
      // A close frame without a status reads as code 0, as on Linux.
      if (code == WINHTTP_WEB_SOCKET_EMPTY_CLOSE_STATUS) code = 0;
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
      // "literal" + std::string here.
      std::string text = "websocket: close ";
      text += std::to_string(code);
      if (reasonSize > 0) {
        text += ' ';
        text.append(reinterpret_cast<char*>(reason), reasonSize);
      }
      return netError(NetFailure::PeerClosed, std::move(text));
    }
    // Any complete message counts, whatever its size: the pieces go into
    // the same buffer and are thrown away.
    if (op.type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE ||
        op.type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE)
      return {};
    // A fragment: the rest of the message follows.
  }
}

}  // namespace winws

namespace {

using winws::Core;

// ---------------------------------------------------------------- connection

class WinHttpWsConnection final : public WsConnection {
 public:
  explicit WinHttpWsConnection(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~WinHttpWsConnection() override { core_->close(); }

  NetError sendBinary(std::string_view payload) override { return core_->sendBinary(payload); }
  NetError readMessage() override { return core_->readMessage(); }
  void close() override { core_->close(); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

WsDialResult WsConnection::dial(const WsDialOptions& options) {
  WsDialResult result;
  const RunStopPtr stop = stopOrNew(options.stop);
  auto permit = std::make_shared<ConnectionPermit>(*stop);
  if (stop->stopped()) {
    result.error.set(stop->closedKind(), "dial: " + std::string(winws::kClosedText));
    return result;
  }
  auto core = std::make_shared<Core>(stop);
  const StopHook hook(*stop, [c = core.get()] { c->close(); });  // a dial under way ends as closed
  if (core->dial(options, result))
    result.connection =
        holdingPermit<WsConnection>(std::make_shared<WinHttpWsConnection>(std::move(core)), std::move(permit), stop);
  return result;
}

}  // namespace vantor::net