#pragma once
#include <functional>
#include <memory>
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

// Takes the ending signals from its making on and keeps the first one for
// `wait()`. For work that must not be left half done once the operator may
// end the program (the run's files, written after the report): a signal
// that comes meanwhile ends the wait as soon as it begins. A second signal
// before then ends the process at once, as it would without a subscription.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  // Blocks until a signal has come (at once when one has); its name.
  std::string wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<SignalSubscription> subscription_;  // goes first: no callback runs after it
};

// Subscribes, waits for one signal, unsubscribes; returns its name.
std::string waitForSignal();

// Ends the process as the named ending signal does without a subscription.
[[noreturn]] void endBySignal(const std::string& name);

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
