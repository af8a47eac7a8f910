// Console control events on Windows. Ctrl+C and Ctrl+Break reach one
// handler and are both an interrupt. While nobody subscribes no handler is
// installed, so the events keep their default effect and end the process.
#include "platform/console.h"
#include "platform/signals.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vantor::platform {

namespace {

std::mutex gMutex;
std::function<void(const std::string&)>* gSubscriber = nullptr;  // guarded by gMutex

// Runs on a thread the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // not ours: default handling
  std::lock_guard lock(gMutex);
  if (!gSubscriber) return FALSE;
  try {
    (*gSubscriber)("interrupt");
  } catch (...) {
    // A subscriber's failure must not take the event thread down.
  }
  return TRUE;
}

}  // namespace

struct SignalSubscription::Impl {
  std::function<void(const std::string&)> onSignal;
};

SignalSubscription::SignalSubscription(std::function<void(const std::string& name)> onSignal)
    : impl_(new Impl{std::move(onSignal)}) {
  {
    std::lock_guard lock(gMutex);
    gSubscriber = &impl_->onSignal;
  }
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

SignalSubscription::~SignalSubscription() {
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  {
    // Waits for a handler that is running right now.
    std::lock_guard lock(gMutex);
    gSubscriber = nullptr;
  }
  delete impl_;
}

// Writing to a reset socket is an error return on Windows, never a signal.
// A handler installed later is never called while the process carries the
// inherited "ignore Ctrl+C" flag; this clears it.
void prepareSignals() { SetConsoleCtrlHandler(nullptr, FALSE); }

void blockForever() {
  for (;;) Sleep(INFINITE);
}

void exitProcess(int status) {
  // The console text still queued goes out first, unless the console does
  // not take it within the grace.
  drainConsole(consoleGrace());
  std::fflush(nullptr);
  // Not ExitProcess: it runs every DLL's detach code first, and WinHTTP's
  // waits for its own worker threads, which a probe may still keep busy.
  // Every line is already written (console and log writes are unbuffered).
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

}  // namespace vantor::platform
