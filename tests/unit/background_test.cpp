// A check started in the background that hands nothing back (a probe that
// reports its own outcome as it goes): it runs in its place of the report,
// get() waits for it, and what it raised is raised again there.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "os/console.h"
#include "results/run_tree.h"
#include "run/background.h"
#include "util/failure.h"

namespace vantor::run {
namespace {

TEST(Background, ACheckThatHandsNothingBackRunsInItsPlace) {
  std::mutex m;
  std::string console;
  auto tree = std::make_shared<results::RunTree>([&](std::string_view text) {
    std::lock_guard lock(m);
    console += text;
  });
  std::atomic<int> ran{0};
  {
    os::SinkScope scope(tree->root());
    Stage stage;
    Background<void> first(stage, [&ran] {
      os::printLine("first");
      ++ran;
    });
    Background<int> second(stage, [] {
      os::printLine("second");
      return 2;
    });
    Background<void> third(stage, [] { throw Failure("third raised"); });
    first.get();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(second.get(), 2);
    EXPECT_THROW(third.get(), Failure);
  }
  std::lock_guard lock(m);
  EXPECT_EQ(console, "first\nsecond\n");
}

}  // namespace
}  // namespace vantor::run
