// Process signals on POSIX: the ending signals are taken through Asio's
// signal_set on a thread of its own while someone subscribes.
#include "os/console.h"
#include "os/signals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

namespace vantor::os {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Fixed names: strsignal() is capitalised and depends on the locale.
const char* signalName(int number) {
  switch (number) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hangup";
    case SIGQUIT: return "quit";
    default: return "signal";
  }
}

}  // namespace

struct SignalSubscription::Impl {
  explicit Impl(std::function<void(const std::string&)> cb) : onSignal(std::move(cb)) {}

  void arm() {
    signals.async_wait([this](const error_code& ec, int number) {
      if (ec) return;  // cancelled by the destructor
      try {
        if (onSignal) onSignal(signalName(number));
      } catch (...) {
        // A subscriber's failure must not take the signal thread down.
      }
      arm();
    });
  }

  std::function<void(const std::string&)> onSignal;
  asio::io_context ioc{1};
  asio::signal_set signals{ioc};
  std::thread thread;
};

SignalSubscription::SignalSubscription(std::function<void(const std::string& name)> onSignal)
    : impl_(new Impl(std::move(onSignal))) {
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    error_code ec;
    impl_->signals.add(number, ec);
  }
  impl_->arm();
  Impl* impl = impl_;
  impl_->thread = std::thread([impl] { impl->ioc.run(); });
}

SignalSubscription::~SignalSubscription() {
  Impl* impl = impl_;
  asio::post(impl->ioc, [impl] { impl->signals.cancel(); });
  impl->thread.join();
  // Removing the last registration puts the default disposition back, so an
  // interrupt without a subscriber ends the process again.
  error_code ec;
  impl->signals.clear(ec);
  delete impl;
}

// An ignored SIGINT is taken over by the subscription's own handler, so
// only the broken pipe needs doing here.
void prepareSignals() { std::signal(SIGPIPE, SIG_IGN); }

void blockForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void endBySignal(const std::string& name) {
  int number = SIGINT;
  for (int n : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    if (name == signalName(n)) number = n;
  std::signal(number, SIG_DFL);
  std::raise(number);
  std::_Exit(128 + number);  // not reached: the signal's default ends the process
}

void exitProcess(int status) {
  // The console text still queued goes out first, unless the console does
  // not take it within the grace.
  drainConsole(consoleGrace());
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vantor::os
