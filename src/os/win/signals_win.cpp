// Console control events on Windows. Ctrl+C and Ctrl+Break reach one
// handler and are both an interrupt; a closed console window is a hang-up.
// The handler is there from the start (prepareSignals). While nobody
// subscribes, an event ends the process at once, as the default handling
// would, but without ExitProcess: that runs every DLL's detach code, and
// WinHTTP's waits for its own worker threads, which a probe may still keep
// busy. Nothing more is written then, as with an interrupt on Linux.
#include "os/console.h"
#include "os/signals.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vantor::os {

namespace {

std::mutex gMutex;
std::function<void(const std::string&)>* gSubscriber = nullptr;  // guarded by gMutex

// The system ends a process a few seconds (about 5) after its console
// window was closed, or when the handler of CTRL_CLOSE_EVENT returns.
constexpr DWORD kCloseGraceMs = 4500;

[[noreturn]] void endOnConsoleEvent() {
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  std::_Exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

// Runs on a thread the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  if (!interrupt && event != CTRL_CLOSE_EVENT) return FALSE;  // not ours: default handling
  {
    std::lock_guard lock(gMutex);
    if (!gSubscriber) endOnConsoleEvent();
    try {
      (*gSubscriber)(interrupt ? "interrupt" : "hangup");
    } catch (...) {
      // A subscriber's failure must not take the event thread down.
    }
  }
  // A closed window: the process would end as this returns, so the
  // program's own end (its last line, then exitProcess) gets the time the
  // system allows. The lock is not held meanwhile: the subscription may be
  // ending.
  if (!interrupt) Sleep(kCloseGraceMs);
  return TRUE;
}

}  // namespace

struct SignalSubscription::Impl {
  std::function<void(const std::string&)> onSignal;
};

SignalSubscription::SignalSubscription(std::function<void(const std::string& name)> onSignal)
    : impl_(new Impl{std::move(onSignal)}) {
  std::lock_guard lock(gMutex);
  gSubscriber = &impl_->onSignal;
}

SignalSubscription::~SignalSubscription() {
  {
    // Waits for a handler that is running right now.
    std::lock_guard lock(gMutex);
    gSubscriber = nullptr;
  }
  delete impl_;
}

// Writing to a reset socket is an error return on Windows, never a signal.
// A handler is never called while the process carries the inherited
// "ignore Ctrl+C" flag; this clears it, then installs the one handler.
void prepareSignals() {
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// Both console events a subscriber hears end the process the same way.
void endBySignal(const std::string&) { endOnConsoleEvent(); }

void blockForever() {
  for (;;) Sleep(INFINITE);
}

void exitProcess(int status) {
  // The console text still queued goes out first, unless the console does
  // not take it within the grace.
  drainConsole(consoleGrace());
  std::fflush(nullptr);
  // Not ExitProcess (see the top of this file). Every line is already
  // written (console and log writes are unbuffered).
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

}  // namespace vantor::os
