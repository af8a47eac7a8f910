// The run's tree: text of places written in any order comes out in the
// places' order (the place the console is at streams, the others keep theirs
// until every place before them has closed), and the results are read from
// the whole tree, closed places or not.
#include <gtest/gtest.h>

#include <optional>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "results/run_tree.h"

namespace vantor::results {
namespace {

using Place = RunTree::Place;

struct Console {
  std::vector<std::string> pieces;  // one per call of the output function
  std::string all() const {
    std::string s;
    for (const auto& p : pieces) s += p;
    return s;
  }
};

std::shared_ptr<RunTree> treeInto(Console& c) {
  return std::make_shared<RunTree>([&c](std::string_view t) { c.pieces.emplace_back(t); });
}

CheckRecord check(const std::string& label) {
  CheckRecord r;
  r.label = label;
  return r;
}

std::vector<std::string> labels(const RunResults& r) {
  std::vector<std::string> out;
  for (const auto& c : r.checks) out.push_back(c.label);
  return out;
}

TEST(RunTree, FirstPlaceStreamsLaterPlacesWaitForTheirTurn) {
  Console c;
  auto tree = treeInto(c);
  auto root = tree->root();
  auto a = root->open();
  auto b = root->open();
  auto d = root->open();
  root.reset();
  d->write("d1 ");
  b->write("b1 ");
  a->write("a1 ");
  EXPECT_EQ(c.all(), "a1 ");
  b->write("b2 ");
  a.reset();  // a closes: b's kept text goes out, and b streams
  EXPECT_EQ(c.all(), "a1 b1 b2 ");
  b->write("b3 ");
  EXPECT_EQ(c.all(), "a1 b1 b2 b3 ");
  d->write("d2 ");
  b.reset();
  EXPECT_EQ(c.all(), "a1 b1 b2 b3 d1 d2 ");
}

TEST(RunTree, NestedPlacesAndPlacesClosedOutOfOrder) {
  Console c;
  auto tree = treeInto(c);
  auto root = tree->root();
  auto a = root->open();
  auto b = root->open();
  auto e = root->open();
  root.reset();
  auto b1 = b->open();
  auto b2 = b->open();
  b2->write("b2 ");
  b1->write("b1 ");
  b->write("b-after ");  // after its nested places
  b1.reset();
  b2.reset();
  e->write("e ");
  EXPECT_EQ(c.all(), "");
  a.reset();  // a closed; b is open: its text streams once its nested places are done
  EXPECT_EQ(c.all(), "b1 b2 b-after ");
  b.reset();
  EXPECT_EQ(c.all(), "b1 b2 b-after e ");
}

TEST(RunTree, APlaceStaysOpenWhileAnyHolderKeepsIt) {
  Console c;
  auto tree = treeInto(c);
  auto root = tree->root();
  auto a = root->open();
  auto b = root->open();
  root.reset();
  std::shared_ptr<Place> reader = a;  // a probe's reader holds its place
  b->write("b ");
  a.reset();
  EXPECT_EQ(c.all(), "");
  reader->write("late ");
  reader.reset();
  EXPECT_EQ(c.all(), "late b ");
}

// The results are the tree's, in report order, whatever has closed and
// whatever has gone out: a check in a place that a lingering reader still
// holds, and the checks after it, are the run's results all the same.
TEST(RunTree, ResultsComeFromOpenAndClosedPlacesInReportOrder) {
  Console c;
  auto tree = treeInto(c);
  auto root = tree->root();
  auto box = root->open();
  auto later = root->open();
  auto probe = box->open();
  auto udp = box->open();
  udp->add(check("udp"));
  later->add(SectionMark{std::string("BOX-2"), "hosts"});
  later->add(check("box 2 host"));
  probe->add(check("binary"));
  box->add(SectionMark{std::string("BOX-1"), "services"});  // after its nested places
  root->add(SectionMark{std::nullopt, "boxes"});
  root->add(check("listed"));
  // Nothing has closed: the probe's reader still holds its place.
  const RunResults r = tree->results();
  EXPECT_EQ(labels(r), (std::vector<std::string>{"binary", "udp", "box 2 host", "listed"}));
  ASSERT_EQ(r.checks.size(), 4u);
  EXPECT_EQ(r.checks[1].section, "addresses");
  EXPECT_EQ(r.checks[2].box, "BOX-2");
  EXPECT_EQ(r.checks[2].section, "hosts");
  EXPECT_EQ(r.checks[3].section, "boxes");
  EXPECT_EQ(r.checks[3].index, 4u);
  EXPECT_EQ(r.passed, 4u);
}

// A failure raised in a place ends the report there: nothing after it comes
// out, and the checks of the places after it (ended by the stop) are not the
// run's checks but its not-reached ones. What the failure's own place holds,
// a place it adopts after the report included, still is the run's.
TEST(RunTree, ARaisedFailureEndsTheReportAndItsResultsAtItsPlace) {
  Console c;
  auto tree = treeInto(c);
  auto root = tree->root();
  auto before = root->open();
  auto failed = root->open();
  auto after = root->open();
  root.reset();
  before->add(check("before"));
  before.reset();
  auto probes = tree->loose();  // probes started before the failure, shown after its report
  probes->write("udp line ");
  probes->add(check("udp"));
  after->write("not shown ");
  after->add(check("stopped"));
  after.reset();
  failed->markRaised();
  failed->write("failure report ");
  EXPECT_EQ(c.all(), "failure report ");
  const RunResults beforeAdopt = tree->results();
  EXPECT_EQ(labels(beforeAdopt), (std::vector<std::string>{"before"}));
  ASSERT_EQ(beforeAdopt.notReached.size(), 1u);
  EXPECT_EQ(beforeAdopt.notReached[0].label, "stopped");
  EXPECT_EQ(beforeAdopt.notReached[0].verdict, Verdict::NotRun);
  EXPECT_EQ(beforeAdopt.passed + beforeAdopt.failed + beforeAdopt.notRun, 1u);
  failed->adopt(*probes);
  EXPECT_EQ(c.all(), "failure report udp line ");
  probes.reset();
  EXPECT_EQ(labels(tree->results()), (std::vector<std::string>{"before", "udp"}));
  // Let go of, the place still ends the report: nothing after it comes out.
  failed.reset();
  EXPECT_EQ(c.all(), "failure report udp line ");
  EXPECT_EQ(labels(tree->results()), (std::vector<std::string>{"before", "udp"}));
}

// Checks marked not reached (planned, never started: the REST API was down)
// go with the not-reached ones, in report order, and count nowhere else.
TEST(RunTree, PlannedChecksMarkedNotReachedStayApart) {
  Console c;
  auto tree = treeInto(c);
  auto root = tree->root();
  CheckRecord api = check("rest api");
  api.verdict = Verdict::Failed;
  api.kind = results::FailureKind::BadAnswer;
  root->add(api);
  for (const char* name : {"rtsp", "live"}) {
    CheckRecord planned = check(name);
    planned.section = "services";
    planned.verdict = Verdict::NotRun;
    planned.kind = results::FailureKind::NotReached;
    root->add(planned);
  }
  const RunResults r = tree->results();
  EXPECT_EQ(labels(r), (std::vector<std::string>{"rest api"}));
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(r.notRun, 0u);
  ASSERT_EQ(r.notReached.size(), 2u);
  EXPECT_EQ(r.notReached[1].label, "live");
  EXPECT_EQ(r.notReached[1].section, "services");
}

// A run that writes no document keeps only counts; they must be the counts
// the records give, across places the console is done with, a raised failure
// and planned checks, and the console must read the same.
TEST(RunTree, ATreeThatOnlyCountsCountsAsTheRecordsDo) {
  auto run = [](bool keep, Console& c) {
    auto tree = std::make_shared<RunTree>([&c](std::string_view t) { c.pieces.emplace_back(t); },
                                          RunTree::Options{.keepRecords = keep});
    auto root = tree->root();
    auto box = root->open();
    auto later = root->open();
    auto failed = root->open();
    auto after = root->open();
    root->add(SectionMark{std::string("BOX-1"), "hosts"});
    later->write("later ");
    CheckRecord down = check("down");
    down.verdict = Verdict::Failed;
    down.kind = FailureKind::Refused;
    later->add(down);
    later.reset();
    box->write("box ");
    box->add(check("up"));
    CheckRecord planned = check("planned");
    planned.verdict = Verdict::NotRun;
    planned.kind = FailureKind::NotReached;
    box->add(planned);
    box->add(BoxRecord{"BOX-1", true, true});
    box.reset();  // the console passes both places: they are compacted
    after->add(check("stopped"));
    after.reset();
    failed->markRaised();
    failed->write("failure ");
    failed.reset();
    root.reset();
    return tree->results(keep);
  };
  Console kept, counted;
  const RunResults all = run(true, kept);
  const RunResults counts = run(false, counted);
  EXPECT_EQ(kept.all(), "box later failure ");
  EXPECT_EQ(counted.all(), kept.all());
  EXPECT_EQ(all.passed, 1u);
  EXPECT_EQ(all.failed, 1u);
  EXPECT_EQ(all.notRun, 0u);
  EXPECT_EQ(counts.passed, all.passed);
  EXPECT_EQ(counts.failed, all.failed);
  EXPECT_EQ(counts.notRun, all.notRun);
  EXPECT_TRUE(counts.checks.empty());
  EXPECT_TRUE(counts.boxes.empty());
  EXPECT_TRUE(counts.notReached.empty());
}

// A long cluster run: every box a place with a place per check, closed out
// of order. What the console is done with folds away: without records one
// tally is left, with records the records alone, in report order, each with
// its box and section, and a raised place stays whole.
TEST(RunTree, PlacesTheConsoleIsDoneWithFoldIntoTheirResults) {
  constexpr int kBoxes = 50;
  auto run = [](bool keep, Console& c, std::size_t& heldMidway) {
    auto tree = std::make_shared<RunTree>([&c](std::string_view t) { c.pieces.emplace_back(t); },
                                          RunTree::Options{.keepRecords = keep});
    auto root = tree->root();
    for (int b = 0; b < kBoxes; ++b) {
      const std::string code = "BOX-" + std::to_string(b);
      auto box = root->open();
      box->add(SectionMark{code, "hosts"});
      auto first = box->open();
      auto second = box->open();
      auto probes = second->open();
      CheckRecord down = check(code + " udp");
      down.verdict = Verdict::Failed;
      down.kind = FailureKind::Refused;
      probes->add(down);
      probes->write("udp ");
      probes.reset();
      second->add(check(code + " https"));
      second.reset();  // closes before the place before it
      first->write("http ");
      first->add(check(code + " http"));
      CheckRecord planned = check(code + " planned");
      planned.verdict = Verdict::NotRun;
      planned.kind = FailureKind::NotReached;
      first->add(planned);
      first.reset();
      box.reset();
      if (b == kBoxes / 2) heldMidway = tree->heldEntries();
    }
    auto raised = root->open();
    raised->add(check("raised"));
    raised->markRaised();
    raised.reset();
    auto after = root->open();
    after->add(check("after"));
    after.reset();
    root.reset();
    return std::pair{tree->results(keep), tree->heldEntries()};
  };
  Console kept, counted;
  std::size_t keptMidway = 0, countedMidway = 0;
  const auto [all, keptHeld] = run(true, kept, keptMidway);
  const auto [counts, countedHeld] = run(false, counted, countedMidway);

  std::string console;
  for (int b = 0; b < kBoxes; ++b) console += "http udp ";
  EXPECT_EQ(kept.all(), console);
  EXPECT_EQ(counted.all(), console);

  ASSERT_EQ(all.checks.size(), 3u * kBoxes + 1);
  for (int b = 0; b < kBoxes; ++b) {
    const std::string code = "BOX-" + std::to_string(b);
    EXPECT_EQ(all.checks[3 * b].label, code + " http");
    EXPECT_EQ(all.checks[3 * b + 1].label, code + " udp");
    EXPECT_EQ(all.checks[3 * b + 2].label, code + " https");
    EXPECT_EQ(all.checks[3 * b + 2].box, code);
    EXPECT_EQ(all.checks[3 * b + 2].section, "hosts");
  }
  EXPECT_EQ(all.checks.back().label, "raised");
  ASSERT_EQ(all.notReached.size(), kBoxes + 1u);
  EXPECT_EQ(all.notReached.back().label, "after");
  EXPECT_EQ(all.passed, 2u * kBoxes + 1);
  EXPECT_EQ(all.failed, 1u * kBoxes);
  EXPECT_EQ(counts.passed, all.passed);
  EXPECT_EQ(counts.failed, all.failed);
  EXPECT_EQ(counts.notRun, all.notRun);

  // Records: a section mark and four checks per box, no place; counts: one
  // tally before the raised place. The raised place and the one after it
  // stay whole (the console goes no further than the raised place).
  EXPECT_EQ(keptMidway, 5u * (kBoxes / 2 + 1));
  EXPECT_EQ(keptHeld, 5u * kBoxes + 2 + 2);
  EXPECT_EQ(countedMidway, 1u);
  EXPECT_EQ(countedHeld, 3u + 2);
}

// A check comes back out of a run's list as it went in, every field, texts
// with any bytes and times unset; the boxes and sections the list holds
// once for checks in a row go back to each; a copy is a list of its own.
TEST(CheckList, GivesBackEveryFieldOfEveryCheck) {
  CheckRecord full = check("https 外网");
  full.box = "BOX-7";
  full.index = 42;
  full.section = "hosts";
  full.address = "https://box.example:8443/x?y=1";
  full.verdict = Verdict::Failed;
  full.kind = FailureKind::Refused;
  full.detail = std::string("connection refused\0and on", 26);
  full.elapsedMs = 1234567890123LL;
  full.certNotAfter = -5;
  full.line = "https\t\t状态:不通";
  full.netClass = NetClass::Private;
  CheckRecord bare;
  bare.verdict = Verdict::NotRun;
  bare.kind = FailureKind::NotReached;
  CheckRecord sameBox = full;
  sameBox.label = "http";
  sameBox.section = "services";
  sameBox.netClass = NetClass::Outer;
  CheckRecord otherBox = full;
  otherBox.box = "BOX-8";
  const std::vector<CheckRecord> in = {full, sameBox, bare, otherBox, full};
  std::optional<CheckList> list(std::in_place);
  for (const auto& r : in) list->push_back(r);
  const CheckList copy = *list;
  list.reset();
  ASSERT_EQ(copy.size(), in.size());
  std::size_t i = 0;
  for (const CheckRecord& back : copy) {
    const CheckRecord& r = in[i++];
    EXPECT_EQ(back.box, r.box) << i;
    EXPECT_EQ(back.index, r.index) << i;
    EXPECT_EQ(back.section, r.section) << i;
    EXPECT_EQ(back.label, r.label) << i;
    EXPECT_EQ(back.address, r.address) << i;
    EXPECT_EQ(back.detail, r.detail) << i;
    EXPECT_EQ(back.line, r.line) << i;
    EXPECT_EQ(back.verdict, r.verdict) << i;
    EXPECT_EQ(back.kind, r.kind) << i;
    EXPECT_EQ(back.netClass, r.netClass) << i;
    EXPECT_EQ(back.elapsedMs, r.elapsedMs) << i;
    EXPECT_EQ(back.certNotAfter, r.certNotAfter) << i;
  }
  EXPECT_EQ(copy.back().box, "BOX-7");
  // a packed check that names no section takes the one it was put in with
  CheckList marked;
  CheckRecord unnamed = full;
  unnamed.section.clear();
  marked.push_back(PackedCheck(unnamed), "BOX-9", "ports");
  marked.push_back(PackedCheck(full), "BOX-9", "ports");
  EXPECT_EQ(marked[0].section, "ports");
  EXPECT_EQ(marked[0].box, "BOX-9");
  EXPECT_EQ(marked[1].section, "hosts");
}

std::string fields(const CheckRecord& r) {
  return r.box + "|" + r.section + "|" + r.label + "|" + r.address + "|" + r.detail + "|" + r.line + "|" +
         verdictName(r.verdict) + "|" + std::to_string(static_cast<int>(r.kind)) + "|" +
         (r.elapsedMs ? std::to_string(*r.elapsedMs) : "-") + "|" + (r.certNotAfter ? std::to_string(*r.certNotAfter) : "-");
}

// A service's check and its database's: one line, one address. The second
// is kept without its own copy of them and read with the first at hand.
// Every way the two can part must still give each check whole: read in
// place, a copy of the list, taken into the list, and one of them planned
// only (it goes with the not-reached checks, the other to the list).
TEST(PackedCheck, TextsSharedWithTheCheckBeforeReadBackWhole) {
  const std::string line = "rtsp\t\t\t状态:正常,\t数据库连接:不通";
  const std::string url = "http://127.0.0.1:8080/box/detect/check_service?service=rtsp";
  CheckRecord service = check("rtsp");
  service.address = url;
  service.line = line;
  service.elapsedMs = 3;
  CheckRecord database = service;
  database.label = "rtsp database";
  database.elapsedMs.reset();
  database.verdict = Verdict::Failed;
  database.kind = FailureKind::BadAnswer;
  database.detail = "database: down";
  CheckRecord redis = database;  // shares with the database's check what that one holds itself only
  redis.label = "rtsp redis";
  CheckRecord planned = redis;
  planned.label = "planned";
  planned.verdict = Verdict::NotRun;
  planned.kind = FailureKind::NotReached;
  CheckRecord after = service;  // after a planned one that goes elsewhere
  after.label = "after";
  const std::vector<CheckRecord> in = {service, database, redis, planned, after, service};

  // side by side: each read with the one before
  std::vector<PackedCheck> packed;
  for (std::size_t i = 0; i < in.size(); ++i) packed.emplace_back(in[i], i ? &packed[i - 1] : nullptr);
  EXPECT_FALSE(packed[0].sharesTexts());
  EXPECT_TRUE(packed[1].sharesTexts());
  for (std::size_t i = 0; i < in.size(); ++i)
    EXPECT_EQ(fields(packed[i].unpack(i ? &packed[i - 1] : nullptr)), fields(in[i])) << i;
  // made to stand alone, it needs the other no more
  PackedCheck alone = packed[2];
  alone.standAlone(packed[1]);
  packed.clear();
  EXPECT_EQ(fields(alone.unpack()), fields(redis));

  // in the run's tree: the checks in places that fold, then read, copied and taken
  for (bool fold : {false, true}) {
    SCOPED_TRACE(fold);
    Console c;
    auto tree = std::make_shared<RunTree>([&c](std::string_view t) { c.pieces.emplace_back(t); },
                                          RunTree::Options{.keepRecords = true});
    auto root = tree->root();
    root->add(SectionMark{"B1", "services"});
    auto place = root->open();
    for (const auto& r : in) place->add(r);
    if (fold) place.reset();  // closed: its checks move into the root's entries
    root.reset();
    std::vector<std::string> want;
    for (const auto& r : in) {
      if (r.label == "planned") continue;
      CheckRecord listed = r;
      listed.box = "B1";
      listed.section = "services";
      want.push_back(fields(listed));
    }
    auto got = [](const RunResults& r) {
      std::vector<std::string> out;
      for (const auto& k : r.checks) out.push_back(fields(k));
      for (const auto& k : r.notReached) out.push_back("not reached " + k.label + " " + k.address);
      return out;
    };
    auto wantAll = want;
    wantAll.push_back("not reached planned " + url);
    const RunResults copied = tree->results();
    EXPECT_EQ(got(copied), wantAll);
    const RunResults taken = tree->takeResults();
    EXPECT_EQ(got(taken), wantAll);
    const RunResults copyOfTaken = taken;
    EXPECT_EQ(got(copyOfTaken), wantAll);
  }
}

// The end of a run that writes documents takes the records out of the tree:
// the same results, in the same order, and the tree keeps none of them.
TEST(RunTree, TakenResultsAreTheRunsAndTheTreeKeepsNoneOfThem) {
  Console c;
  auto tree = std::make_shared<RunTree>([&c](std::string_view t) { c.pieces.emplace_back(t); });
  auto root = tree->root();
  root->add(check("box list"));
  root->add(BoxRecord{"B1", true, true});
  auto box = root->open();
  box->add(SectionMark{"B1", "hosts"});
  auto open = box->open();  // still running: its records count all the same
  CheckRecord down = check("udp");
  down.verdict = Verdict::Failed;
  down.kind = FailureKind::Refused;
  down.line = "udp 不通";
  open->add(down);
  box->add(check("https"));
  CheckRecord planned = check("planned");
  planned.verdict = Verdict::NotRun;
  planned.kind = FailureKind::NotReached;
  box->add(planned);

  const RunResults copied = tree->results();
  const RunResults taken = tree->takeResults();
  auto summary = [](const RunResults& r) {
    std::vector<std::string> out;
    for (const auto& k : r.checks)
      out.push_back(std::to_string(k.index) + " " + k.box + "/" + k.section + "/" + k.label + " " + verdictName(k.verdict) +
                    " " + k.line);
    for (const auto& k : r.notReached) out.push_back("not reached " + k.box + "/" + k.label);
    for (const auto& b : r.boxes) out.push_back("box " + b.code);
    out.push_back(std::to_string(r.passed) + " " + std::to_string(r.failed) + " " + std::to_string(r.notRun));
    return out;
  };
  EXPECT_EQ(summary(taken), summary(copied));
  EXPECT_EQ(summary(taken), (std::vector<std::string>{"1 /addresses/box list passed ", "2 B1/hosts/udp failed udp 不通",
                                                      "3 B1/hosts/https passed ", "not reached B1/planned", "box B1",
                                                      "2 1 0"}));
  const RunResults after = tree->results();
  EXPECT_TRUE(after.checks.empty());
  EXPECT_TRUE(after.notReached.empty());
  EXPECT_EQ(after.passed + after.failed, 0u);
}

TEST(RunTree, WaitReachedTellsWhenEverythingBeforeAPlaceHasGoneOut) {
  Console c;
  auto tree = treeInto(c);
  auto root = tree->root();
  auto a = root->open();
  auto b = root->open();
  root.reset();
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  EXPECT_FALSE(b->waitReached(soon));
  std::thread closer([a = std::move(a)]() mutable { a.reset(); });
  EXPECT_TRUE(b->waitReached(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  closer.join();
}

TEST(RunTree, WhyLinesAndTheTimeOutBelongToTheirRun) {
  // Two runs in one process: what one run was asked to show, or went
  // through, is not the other's.
  Console withWhy, without;
  auto shown = std::make_shared<RunTree>([&](std::string_view t) { withWhy.pieces.emplace_back(t); },
                                         RunTree::Options{.showWhy = true});
  auto plain = treeInto(without);
  CheckRecord failed = check("rtsp");
  failed.verdict = Verdict::Failed;
  failed.kind = results::FailureKind::Refused;
  failed.detail = "dial tcp 127.0.0.1:1: connection refused";
  CheckRecord passed = check("live");
  for (const auto& tree : {shown, plain}) {
    os::SinkScope sink(tree->root());
    checkLine("rtsp\t\t\t状态:不通", failed);
    checkLine("live\t\t\t状态:正常", passed);
  }
  EXPECT_EQ(withWhy.all(),
            "rtsp\t\t\t状态:不通\n    原因: refused: dial tcp 127.0.0.1:1: connection refused\nlive\t\t\t状态:正常\n");
  EXPECT_EQ(without.all(), "rtsp\t\t\t状态:不通\nlive\t\t\t状态:正常\n");
  EXPECT_EQ(labels(shown->results()), (std::vector<std::string>{"rtsp", "live"}));

  shown->markTimedOut();
  EXPECT_TRUE(shown->timedOut());
  EXPECT_FALSE(plain->timedOut());
}

TEST(RunTree, WritersOnManyThreadsKeepTheOrder) {
  Console c;
  auto tree = treeInto(c);
  auto root = tree->root();
  constexpr int kPlaces = 32;
  std::vector<std::shared_ptr<Place>> places;
  for (int i = 0; i < kPlaces; ++i) places.push_back(root->open());
  root.reset();
  std::vector<std::thread> writers;
  for (int i = kPlaces - 1; i >= 0; --i) {
    writers.emplace_back([place = std::move(places[i]), i]() mutable {
      for (int k = 0; k < 3; ++k) {
        place->write(std::to_string(i) + "." + std::to_string(k) + " ");
        place->add(check(std::to_string(i) + "." + std::to_string(k)));
        auto nested = place->open();
        nested->write("n ");
      }
      place.reset();
    });
  }
  for (auto& t : writers) t.join();
  std::string expected;
  std::vector<std::string> expectedChecks;
  for (int i = 0; i < kPlaces; ++i)
    for (int k = 0; k < 3; ++k) {
      expected += std::to_string(i) + "." + std::to_string(k) + " n ";
      expectedChecks.push_back(std::to_string(i) + "." + std::to_string(k));
    }
  EXPECT_EQ(c.all(), expected);
  EXPECT_EQ(labels(tree->results()), expectedChecks);
}

}  // namespace
}  // namespace vantor::results

namespace vantor::results {
namespace {

// A check's record goes into the place the writing thread was given, and
// so into that run's tree alone; a thread given no place cannot write one
// (a record would be lost), and says so.
TEST(RunTree, ARecordGoesToTheWritersPlaceAndNeverNowhere) {
  Console a, b;
  auto treeA = treeInto(a);
  auto treeB = treeInto(b);
  auto rootA = treeA->root();
  auto rootB = treeB->root();
  std::thread other([place = rootB->open()]() mutable {
    os::SinkScope scope(std::move(place));
    silentCheck(check("b's"));
  });
  {
    os::SinkScope scope(rootA);
    silentCheck(check("a's"));
  }
  other.join();
  EXPECT_EQ(treeA->results().checks.size(), 1u);
  EXPECT_EQ(treeA->results().checks[0].label, "a's");
  ASSERT_EQ(treeB->results().checks.size(), 1u);
  EXPECT_EQ(treeB->results().checks[0].label, "b's");

  std::thread placeless([] { EXPECT_THROW(silentCheck(check("lost")), std::logic_error); });
  placeless.join();
  EXPECT_EQ(treeA->results().checks.size() + treeB->results().checks.size(), 2u);
}

}  // namespace
}  // namespace vantor::results
