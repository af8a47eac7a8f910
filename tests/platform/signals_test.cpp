#include "os/signals.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace vantor::net {
namespace {

using namespace std::chrono_literals;

// Collects the names a subscription hands over.
class Names {
 public:
  // Called from the subscription's callback while the test thread may be waiting in next(), hence
  // the mutex. The lock is released before the notify so that the woken thread can take it
  // straight away.
  void push(const std::string& name) {
    {
      std::lock_guard lock(m_);
      names_.push_back(name);
    }
    cv_.notify_all();
  }
  std::optional<std::string> next(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    // The predicate covers both a name that was pushed before the wait began and a spurious
    // wake-up. An empty result means that nothing came within `limit`.
    if (!cv_.wait_for(lock, limit, [&] { return !names_.empty(); })) return std::nullopt;
    std::string n = names_.front();
    names_.pop_front();
    return n;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> names_;
};

// With a null new action, sigaction only reads the current setting, so asking changes nothing.
bool hasDefaultDisposition(int sig) {
  struct sigaction sa {};
  ::sigaction(sig, nullptr, &sa);
  return sa.sa_handler == SIG_DFL;
}

TEST(SignalSubscription, NamesEachEndingSignalAndIgnoresOthers) {
  struct Case {
    int sig;
    const char* name;
  };
  const Case cases[] = {
      {SIGINT, "interrupt"},
      {SIGTERM, "terminated"},
      {SIGHUP, "hangup"},
      {SIGQUIT, "quit"},
  };
  Names names;
  {
    os::SignalSubscription subscription([&](const std::string& n) { names.push(n); });
    // A resized terminal and an ended child are not the program's business.
    ::kill(::getpid(), SIGWINCH);
    ::kill(::getpid(), SIGCHLD);
    EXPECT_EQ(names.next(300ms), std::nullopt);

    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_FALSE(hasDefaultDisposition(c.sig));
      ASSERT_EQ(::kill(::getpid(), c.sig), 0);
      EXPECT_EQ(names.next(5s), std::optional<std::string>(c.name));
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(hasDefaultDisposition(c.sig));
  }
}

TEST(SignalSubscription, ResubscribeAfterUnsubscribe) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Names names;
    os::SignalSubscription subscription([&](const std::string& n) { names.push(n); });
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    EXPECT_EQ(names.next(5s), std::optional<std::string>("interrupt"));
  }
}

TEST(SignalSubscriptionDeathTest, InterruptKillsOnceUnsubscribed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        { os::SignalSubscription subscription([](const std::string&) {}); }
        ::kill(::getpid(), SIGINT);
        std::this_thread::sleep_for(5s);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST(SignalsDeathTest, WaitForSignalReturnsTheName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(10);  // bound: a hung wait dies of SIGALRM and fails the test
        std::thread sender([] {
          // Send only once the handler is in place, or the hang-up would kill us.
          for (int i = 0; i < 5000 && hasDefaultDisposition(SIGHUP); ++i) std::this_thread::sleep_for(1ms);
          ::kill(::getpid(), SIGHUP);
        });
        std::string name = os::waitForSignal();
        sender.join();
        std::_Exit(name == "hangup" && hasDefaultDisposition(SIGHUP) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Ctrl+C while the run's files are still being written: the writing goes
// on, and the wait that follows ends at once with that signal. A second
// signal before the wait ends the process as the signal would.
TEST(SignalsDeathTest, HoldKeepsTheFirstSignalForTheWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(10);  // bound: a hung wait dies of SIGALRM and fails the test
        std::string name;
        {
          os::SignalHold hold;
          ::kill(::getpid(), SIGTERM);
          std::this_thread::sleep_for(300ms);  // the work the signal must not cut short
          name = hold.wait();
        }
        std::_Exit(name == "terminated" && hasDefaultDisposition(SIGTERM) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        ::alarm(10);
        os::SignalHold hold;
        ::kill(::getpid(), SIGINT);
        std::this_thread::sleep_for(300ms);
        ::kill(::getpid(), SIGHUP);
        std::this_thread::sleep_for(5s);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGHUP), "");
  // Once the wait has begun, a signal is the one it waits for, and one more
  // (Ctrl+C pressed twice at the end) is the wait's too: the program still
  // ends as the wait's end says, not by the signal.
  EXPECT_EXIT(
      {
        ::alarm(10);
        os::SignalHold hold;
        std::thread sender([] {
          std::this_thread::sleep_for(200ms);  // the wait has begun by then
          ::kill(::getpid(), SIGINT);
          std::this_thread::sleep_for(100ms);
          ::kill(::getpid(), SIGINT);
        });
        const std::string name = hold.wait();
        sender.join();
        std::this_thread::sleep_for(300ms);  // the second signal has been taken by now
        std::_Exit(name == "interrupt" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SignalsDeathTest, PrepareSignalsTurnsSigpipeIntoEpipe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        os::prepareSignals();
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::_Exit(2);
        ::close(sv[1]);
        ssize_t n = ::write(sv[0], "x", 1);
        std::_Exit(n < 0 && errno == EPIPE ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SignalsDeathTest, ExitProcessFlushesAndUsesTheStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style re-runs this body in a fresh process: hand it the
  // parent's file name through the environment.
  const char* kVar = "VANTOR_EXIT_TEST_FILE";
  if (!std::getenv(kVar)) {
    auto name = std::filesystem::temp_directory_path() / ("vantor-exit-" + std::to_string(::getpid()) + ".txt");
    ::setenv(kVar, name.c_str(), 1);
  }
  const std::filesystem::path path = std::getenv(kVar);
  std::filesystem::remove(path);
  EXPECT_EXIT(
      {
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("buffered line", f);  // still in the stdio buffer
        os::exitProcess(3);
      },
      ::testing::ExitedWithCode(3), "");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "buffered line");
  std::filesystem::remove(path);
  ::unsetenv(kVar);
}

TEST(SignalsDeathTest, BlockForeverDoesNotReturn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] {
          ::kill(::getpid(), SIGWINCH);  // must not wake it for good
          std::this_thread::sleep_for(300ms);
          std::_Exit(5);
        }).detach();
        os::blockForever();
      },
      ::testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace vantor::net
