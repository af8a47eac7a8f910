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
#include <vector>

namespace vantor::os {

namespace {

std::mutex gMutex;
std::function<void(const std::string&)>* gSubscriber = nullptr;  // guarded by gMutex

// The system ends a process a few seconds (about 5) after its console
// window was closed, or when the handler of CTRL_CLOSE_EVENT returns.
constexpr DWORD kCloseGraceMs = 4500;

// A handler thread that returns ends itself, and a thread caught half-way
// through its own end by TerminateProcess (the main thread ending the
// process right after the line an interrupt asked for) can fault the whole
// process under wine. So the end of the process first waits for the handler
// threads already on their way out, and from then on a handler thread never
// returns: it waits to be ended with the process. A thread still inside a
// handler is waiting too (for the lock, the subscriber or the close grace),
// and ending a waiting thread is safe.
std::mutex gEndMutex;
bool gEnding = false;              // guarded by gEndMutex
std::vector<HANDLE> gReturning;    // handler threads that returned or are returning; guarded by gEndMutex
constexpr DWORD kReturningWaitMs = 1000;

// The last step of a handler that has done its part.
void leaveHandler() {
  HANDLE self = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
  {
    std::lock_guard lock(gEndMutex);
    if (!gEnding) {
      // the ones that have ended meanwhile are let go
      std::erase_if(gReturning, [](HANDLE h) {
        if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
        CloseHandle(h);
        return true;
      });
      if (self) gReturning.push_back(self);
      return;
    }
  }
  if (self) CloseHandle(self);
  for (;;) Sleep(INFINITE);
}

// Called once the process is to end, on whichever thread ends it.
void awaitReturningHandlers() {
  std::vector<HANDLE> threads;
  {
    std::lock_guard lock(gEndMutex);
    gEnding = true;
    threads.swap(gReturning);
  }
  const ULONGLONG until = GetTickCount64() + kReturningWaitMs;
  for (HANDLE h : threads) {
    const ULONGLONG now = GetTickCount64();
    WaitForSingleObject(h, now < until ? static_cast<DWORD>(until - now) : 0);
  }
}

[[noreturn]] void endProcess(UINT status) {
  awaitReturningHandlers();
  TerminateProcess(GetCurrentProcess(), status);
  std::_Exit(static_cast<int>(status));
}

[[noreturn]] void endOnConsoleEvent() { endProcess(STATUS_CONTROL_C_EXIT); }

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
  leaveHandler();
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
  endProcess(static_cast<UINT>(status));
}

}  // namespace vantor::os
