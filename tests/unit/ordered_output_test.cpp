// Text of places written in any order comes out in the places' order, the
// first open place streaming, the others kept until those before them close.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "report/ordered_output.h"

namespace vantor::report {
namespace {

struct Collected {
  std::vector<std::string> pieces;  // one per call of the output function
  std::string all() const {
    std::string s;
    for (const auto& p : pieces) s += p;
    return s;
  }
};

std::shared_ptr<OrderedOutput> outputInto(Collected& c) {
  return std::make_shared<OrderedOutput>([&c](std::string_view t) { c.pieces.emplace_back(t); });
}

TEST(OrderedOutput, FirstPlaceStreamsLaterPlacesWaitForTheirTurn) {
  Collected c;
  auto out = outputInto(c);
  auto a = out->append();
  auto b = out->append();
  auto d = out->append();
  d->write("d1 ");
  b->write("b1 ");
  a->write("a1 ");
  EXPECT_EQ(c.all(), "a1 ");  // only the first place has gone out
  b->write("b2 ");
  a.reset();  // a closes: b's kept text goes out, and b streams
  EXPECT_EQ(c.all(), "a1 b1 b2 ");
  b->write("b3 ");
  EXPECT_EQ(c.all(), "a1 b1 b2 b3 ");
  d->write("d2 ");
  b.reset();
  EXPECT_EQ(c.all(), "a1 b1 b2 b3 d1 d2 ");
}

// Records travel with the text: a later place's records reach the receiver
// only after every record of the places before it, also through a sequence
// nested in a place (a cluster box's checks inside the box's place).
TEST(OrderedOutput, RecordsKeepThePlacesOrderNestedSequencesIncluded) {
  std::vector<int> got;
  auto out = std::make_shared<OrderedOutput>([](std::string_view) {},
                                             [&got](const std::any& item) { got.push_back(std::any_cast<int>(item)); });
  auto a = out->append();
  auto b = out->append();
  auto inner = std::make_shared<OrderedOutput>(b);
  auto b1 = inner->append();
  auto b2 = inner->append();
  b2->record(4);
  b1->record(3);
  a->record(1);
  EXPECT_EQ(got, (std::vector<int>{1}));
  b1.reset();  // b's nested places are in order, but b waits for a
  a->record(2);
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  a.reset();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
  b2->record(5);  // b2 streams now
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(OrderedOutput, PlacesClosedOutOfOrderComeOutTogether) {
  Collected c;
  auto out = outputInto(c);
  auto a = out->append();
  auto b = out->append();
  auto d = out->append();
  auto e = out->append();
  b->write("b ");
  d->write("d ");
  b.reset();
  d.reset();
  e->write("e ");
  EXPECT_EQ(c.all(), "");
  a.reset();  // a, b and d are closed: everything up to e's text goes out
  EXPECT_EQ(c.all(), "b d e ");
}

TEST(OrderedOutput, APlaceStaysOpenWhileAnyHolderKeepsIt) {
  Collected c;
  auto out = outputInto(c);
  auto a = out->append();
  auto b = out->append();
  std::shared_ptr<OrderedOutput::Slot> reader = a;  // a probe's reader holds its place
  b->write("b ");
  a.reset();
  EXPECT_EQ(c.all(), "");
  reader->write("late ");
  reader.reset();
  EXPECT_EQ(c.all(), "late b ");
}

TEST(OrderedOutput, APlaceThatNeverClosesHoldsBackEverythingAfterIt) {
  Collected c;
  auto out = outputInto(c);
  auto failed = out->append();
  auto after = out->append();
  failed->write("failure report ");
  after->write("not shown ");
  after.reset();
  EXPECT_EQ(c.all(), "failure report ");
}

TEST(OrderedOutput, WritersOnManyThreadsKeepTheOrder) {
  Collected c;
  auto out = outputInto(c);
  constexpr int kPlaces = 32;
  std::vector<std::shared_ptr<OrderedOutput::Slot>> slots;
  for (int i = 0; i < kPlaces; ++i) slots.push_back(out->append());
  std::vector<std::thread> writers;
  for (int i = kPlaces - 1; i >= 0; --i) {
    writers.emplace_back([slot = std::move(slots[i]), i]() mutable {
      for (int k = 0; k < 3; ++k) slot->write(std::to_string(i) + "." + std::to_string(k) + " ");
      slot.reset();
    });
  }
  for (auto& t : writers) t.join();
  std::string expected;
  for (int i = 0; i < kPlaces; ++i)
    for (int k = 0; k < 3; ++k) expected += std::to_string(i) + "." + std::to_string(k) + " ";
  EXPECT_EQ(c.all(), expected);
}

}  // namespace
}  // namespace vantor::report
