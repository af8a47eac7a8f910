#pragma once
// The run's results tree and its live console.
//
// Every check of a run writes into a place of one tree, taken in report
// order: the run's own place, a place per check started, and places nested
// in them (a cluster box's checks inside the box's place). A place holds,
// in the order they came, its console text, its results (a check, a listed
// box, where a section starts) and the places opened in it. Report order
// is thus the tree's order, whatever ran at the same time.
//
// The console reads the tree as it grows: a text goes out the moment every
// text before it in report order has gone out and every place before it has
// closed (its last handle let go: the run's, the check's and those of the
// threads the check started). The results are read from the whole tree,
// closed or not, so none is ever lost to a place still open.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "os/console.h"
#include "results/records.h"
#include "util/mask.h"

namespace vantor::results {

// Where the checks after it belong: a section, and in cluster mode the box
// whose part of the report starts (set) or goes on (unset).
struct SectionMark {
  std::optional<std::string> box;
  std::string section;
};
using Result = std::variant<CheckRecord, BoxRecord, SectionMark>;

// How a run's report reads beyond its lines.
struct RunTreeOptions {
  bool showWhy = false;  // under each failed line, one indented line with the kind and the detail
  // false: a check is only counted, by its verdict (a run that writes no
  // document needs nothing else of it), and no listed box or section is kept.
  bool keepRecords = true;
  // Where the run's log lines go (the threads writing into its places
  // log there); none: the process's.
  std::shared_ptr<log::Sink> log;
  // The credentials the run's console lines hide (the program's line
  // filter reads them from the writing thread's place).
  util::SecretsPtr secrets;
};

class RunTree : public std::enable_shared_from_this<RunTree> {
 public:
  using Out = std::function<void(std::string_view)>;
  class Place;

  using Options = RunTreeOptions;

  // `out` takes the console text in report order (called under the tree's
  // lock: it must not block; the console's writer queues it).
  explicit RunTree(Out out, Options options = {}) : out_(std::move(out)), options_(options) {}

  const Options& options() const { return options_; }
  // The run's time-out has passed: checks that fail from now on failed on it.
  void markTimedOut() { timedOut_.store(true); }
  bool timedOut() const { return timedOut_.load(); }

  // The run's first place (the root): a handle of its own on every call,
  // and the root closes with the first of them to go (keep one, share it).
  std::shared_ptr<Place> root();
  // A place in no order yet: it collects text and results until
  // Place::adopt puts it into the tree.
  std::shared_ptr<Place> loose();

  // The results of the whole tree in report order, places still open
  // included; places never adopted are not. The checks after the end of a
  // place a failure was raised in, and those marked not reached, are the
  // run's not-reached checks. Without `records`, only the counts: what the
  // exit status of a run without documents reads, with no copy of the run.
  RunResults results(bool records = true) const;
  // The same with the records moved out of the tree, which keeps none of
  // them (the end of a run that writes documents: one copy of the run).
  RunResults takeResults();

  // Entries the tree holds, places and loose places included (tests: what a
  // long run keeps of the places the console is done with).
  std::size_t heldEntries() const;

 private:
  struct Node;
  // A check that is only counted (Options::keepRecords false).
  struct Counted {
    Verdict verdict;
    FailureKind kind;
  };
  // The checks of places the console is done with, folded into one entry
  // (Options::keepRecords false): what counting them gives, planned and
  // never started ones left out.
  using Tally = VerdictCounts;
  // A result is held apart from its entry (a check packed, the rest as
  // they are): most entries are console text (released once it has gone
  // out), and an entry as large as a check's record would keep its size for
  // every one of them.
  using Entry = std::variant<std::string, PackedCheck, std::unique_ptr<Result>, std::unique_ptr<Node>, Counted, Tally>;
  struct Node {
    Node* parent = nullptr;
    std::vector<Entry> entries;
    bool closed = false;
    bool reached = false;  // the console has come to it
    bool raised = false;   // a failure ended the report here
  };
  struct Cursor {
    Node* node;
    std::size_t next;  // the next entry to put out
  };

  std::shared_ptr<Place> handle(Node* n);
  void write(Node* n, std::string_view text);
  void add(Node* n, Result r);
  std::shared_ptr<Place> open(Node* n);
  void adopt(Node* parent, Node* loose);
  void close(Node* n);
  void markRaised(Node* n);
  bool waitReached(Node* n, std::chrono::steady_clock::time_point deadline);
  void advance();  // under m_
  // results() and takeResults() under m_ (a non-const tree: taken).
  template <class Tree>
  static RunResults gather(Tree& tree, bool records);
  static void compact(Node* n);  // a place the console is done with: its spent text entries go
  // The place just left, the entry before `parent`'s cursor: unless a
  // failure was raised in it, it goes, its results put in its stead (a
  // tally of them when only counts are kept).
  void fold(Cursor& parent);

  mutable std::mutex m_;
  std::condition_variable moved_;
  Out out_;
  const Options options_;
  std::atomic<bool> timedOut_{false};
  Node root_;
  std::vector<std::unique_ptr<Node>> loose_;  // not adopted yet
  std::vector<Cursor> cursor_;                 // where the console is; empty before start and after the end
  bool started_ = false;
};

// A handle on a place; the place closes when its last handle goes. It is a
// console sink: a thread whose sink it is writes there.
class RunTree::Place final : public os::ConsoleSink {
 public:
  Place(std::shared_ptr<RunTree> tree, Node* node) : tree_(std::move(tree)), node_(node) {}
  ~Place() override { tree_->close(node_); }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  void write(std::string_view text) override { tree_->write(node_, text); }
  log::Sink* logSink() const override { return tree_->options().log.get(); }
  void add(Result r) { tree_->add(node_, std::move(r)); }
  // A failure the checks do not handle ended the report here: the console
  // goes no further than this place (its own text and the places opened or
  // adopted in it still come out, before and after it closes), and the
  // results of the places after it are not the run's (they ran on only
  // until their connections were stopped, and no line shows them).
  void markRaised() { tree_->markRaised(node_); }
  // A new place at the end of this one.
  std::shared_ptr<Place> open() { return tree_->open(node_); }
  // Puts a loose place (RunTree::loose) at the end of this one.
  void adopt(const Place& loose) { tree_->adopt(node_, loose.node_); }
  // Waits (at most until `deadline`) until the console has come to this
  // place: every text before it has gone out. True when it has.
  bool waitReached(std::chrono::steady_clock::time_point deadline) { return tree_->waitReached(node_, deadline); }
  RunTree& tree() { return *tree_; }

 private:
  std::shared_ptr<RunTree> tree_;
  Node* node_;
};

// The calling thread's place (its console sink), or nullptr.
std::shared_ptr<RunTree::Place> currentPlace();

}  // namespace vantor::results
