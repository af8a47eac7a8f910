#pragma once
// The WinHTTP WebSocket client's shared state, for its two halves: the dial
// (websocket_dial.cpp) and the handles, callback and messages
// (websocket_winhttp.cpp). The design is described at the top of the latter.
#include "net/websocket.h"
#include "net/net_failure.h"
#include "net/proxy.h"

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::net::winws {

using Clock = std::chrono::steady_clock;

// What one receive asks for at most; longer messages come in pieces.
constexpr DWORD kReadChunk = 256 * 1024;
constexpr const char* kClosedText = "use of closed network connection";

// Texts in the style of the Linux backend (lower case, no code) for what
// WinHTTP reports; the code is kept for anything less common.
std::string errorText(DWORD code);

struct Completion {
  bool done = false;
  DWORD error = 0;
  DWORD bytes = 0;
  WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
};

// The dial's steps, for the error and time-out texts.
enum class Step { Resolve, Connect, Proxy, Tls, Upgrade };

// What a dial step gives back: the failure that ends the dial, or nothing.
using StepFailure = std::optional<NetError>;

inline NetError netError(NetFailure kind, std::string text) {
  NetError e;
  e.set(kind, std::move(text));
  return e;
}

class Core : public std::enable_shared_from_this<Core> {
 public:
  explicit Core(RunStopPtr stop) : stop_(std::move(stop)) {}

  // Fills in what the dial saw (not its connection); true when it went through.
  bool dial(const WsDialOptions& options, WsDialResult& result);
  NetError sendBinary(std::string_view payload);
  NetError readMessage();
  void close();

  ~Core() = default;

 private:
  // ---- handles
  bool adopt(HINTERNET h);        // route h's callbacks here; counts it as open
  HINTERNET enter(HINTERNET Core::*which);  // nullptr once closed
  void leave();
  void closeHandles();
  void closeRequest();

  static void CALLBACK callback(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);
  void onStatus(HINTERNET h, DWORD status, LPVOID info, DWORD length);

  // ---- the dial's steps
  enum class Call { Send, Receive };
  struct Answer {
    DWORD status = 0;
    std::string statusText;
    bool fromProxy = false;  // the proxy answered, not the server through the tunnel
  };
  StepFailure chooseRoute(const WsDialOptions& options);
  StepFailure openSession(const WsDialOptions& options);
  StepFailure openRequest(const WsDialOptions& options);
  bool setProxyCredentials();
  StepFailure setTlsOptions(const WsDialOptions& options);
  void setDialTimeouts(const WsDialOptions& options);
  StepFailure exchange(const WsDialOptions& options, WsDialResult& result, Answer& answer);
  StepFailure runCall(const WsDialOptions& options, Call call);
  StepFailure readAnswer(WsDialResult& result, Answer& answer);
  StepFailure checkAnswer(const Answer& answer);
  StepFailure upgrade(WsDialResult& result);
  StepFailure stalledFailure();
  StepFailure closedFailure();

  // ---- dial helpers
  bool waitDial(std::unique_lock<std::mutex>& lock, const std::optional<Clock::time_point>& deadline,
                const WsDialOptions& options);
  std::string stepTimeoutText() const;
  std::string stepErrorPrefix() const;
  NetError dialFailure(DWORD code);
  std::optional<bool> certificateExpired();
  std::string checkUpgradeResponse(DWORD status);
  std::string queryHeader(const wchar_t* name, bool requestHeader);

  const RunStopPtr stop_;  // what "closed on this side" means once it stopped
  std::mutex mutex_;
  std::condition_variable cv_;
  std::shared_ptr<Core> self_;  // set while WinHTTP holds handles pointing here
  int openHandles_ = 0;
  int inCall_ = 0;
  bool closed_ = false;
  bool handlesClosed_ = false;

  HINTERNET session_ = nullptr;
  HINTERNET connect_ = nullptr;
  HINTERNET request_ = nullptr;
  HINTERNET socket_ = nullptr;

  // Dial state.
  Step step_ = Step::Resolve;
  Completion dialOp_;
  DWORD secureFailure_ = 0;
  std::string host_, port_, hostPort_, dialHost_, dialPort_;
  bool proxied_ = false;
  bool verify_ = true;  // the dial verifies the server's certificate
  // the dates of a certificate the verification refused
  std::optional<long long> refusedNotAfter_, refusedChainNotAfter_;
  bool proxyCredentials_ = false;
  std::optional<ProxyAddress> proxy_;
  std::optional<Clock::time_point> deadline_;
  INTERNET_PORT targetPort_ = 0;
  std::wstring agent_, headers_;

  // Connection state.
  Completion readOp_;
  Completion writeOp_;
  bool shutdownPending_ = false;  // our close reply is still being sent
  std::vector<char> readBuffer_ = std::vector<char>(kReadChunk);
  std::string writeBuffer_;
};

}  // namespace vantor::net::winws
