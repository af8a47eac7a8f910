#pragma once
#include <functional>
#include <string>

namespace vantor::os {

// While an object of this type lives, the signals that ask the program to end
// (interrupt, terminate, hang-up, quit on Linux; Ctrl+C and Ctrl+Break on the
// Windows console) are taken and handed to `onSignal` with their name
// ("interrupt", "terminated", "hangup", "quit"). Without a subscription they
// keep their default effect and end the process at once. Other signals (a
// resized terminal, a child that ended) never reach the program.
class SignalSubscription {
 public:
  explicit SignalSubscription(std::function<void(const std::string& name)> onSignal);
  ~SignalSubscription();
  SignalSubscription(const SignalSubscription&) = delete;
  SignalSubscription& operator=(const SignalSubscription&) = delete;

 private:
  struct Impl;
  Impl* impl_;
};

// Subscribes, waits for one signal, unsubscribes; returns its name.
std::string waitForSignal();

// First thing at start-up: writing to a reset socket must not end the
// process, and an interrupt reaches the program even when whoever started
// it had interrupts ignored (a Windows program started in a new process
// group, or with "start /b", inherits "ignore Ctrl+C").
void prepareSignals();

// Blocks the calling thread for good without taking any signal.
[[noreturn]] void blockForever();

// Ends the process now with `status`, without running static destructors
// (detached readers may still be inside the logger).
[[noreturn]] void exitProcess(int status);

}  // namespace vantor::os
