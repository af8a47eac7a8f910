#pragma once
// The run's results as data, beside the console text: every report line
// that carries a verdict is one check. The report functions put each check
// with its line into the calling thread's place of the run's tree
// (report/run_tree.h), so the checks are in report order whatever ran at
// the same time; the machine-readable writers (JSON, metrics, the
// monitoring-plugin lines, the page) read the tree's results.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/check_result.h"

namespace vantor::results {

enum class Verdict { Passed, Failed, NotRun };

// Which of a box's networks an address belongs to (None: the check has no
// class).
enum class NetClass { None, Inner, Outer, Private };
const char* netClassName(NetClass c);  // "", "inner", "outer", "private"
const char* verdictName(Verdict v);  // "passed", "failed", "not-run"

struct CheckRecord {
  std::string box;      // cluster mode: the box whose section holds the check ("" outside one)
  std::string section;  // "hosts", "services", "ports", "addresses", "cluster", "boxes"
  std::string label;    // what was checked
  NetClass netClass = NetClass::None;  // a check made once per network class of a box: which one
  std::string address;  // where: a URL, host:port, a port (may be empty)
  Verdict verdict = Verdict::Passed;
  FailureKind kind = FailureKind::None;  // a failed check's kind
  std::string detail;   // a failed check's error text
  std::optional<long long> elapsedMs;
  // TLS peers (unix seconds): the notAfter the alerts read (the verified
  // chain's earliest, else the peer certificate's), and the earliest of
  // the whole presented chain
  std::optional<long long> certNotAfter;
  std::optional<long long> chainNotAfter;
  std::string line;     // the console line that shows it ("" when none does)
  std::size_t index = 0;  // its place among the run's checks, from 1 (set when the results are read)
};

// A check as a run keeps it: its texts (not its box: the list holding it
// knows) and the rest in one allocation, a third of a record's size (a long
// run holds one per check, until its documents are written).
//
// Made with the check kept just before it, a check holds no copy of the
// texts it has in common with that one (a service and its database: one
// line, one address); it is then read with that check at hand, and whoever
// keeps it keeps the two side by side, or makes it stand alone first.
class PackedCheck {
 public:
  explicit PackedCheck(const CheckRecord& r, const PackedCheck* before = nullptr);
  PackedCheck(const PackedCheck& other);
  PackedCheck& operator=(const PackedCheck& other);
  PackedCheck(PackedCheck&&) noexcept = default;
  PackedCheck& operator=(PackedCheck&&) noexcept = default;
  // Its box empty. `before`: the check it was made with, when it shares texts.
  CheckRecord unpack(const PackedCheck* before = nullptr) const;
  bool sharesTexts() const;
  void standAlone(const PackedCheck& before);  // its own copies of the texts it shares
  Verdict verdict() const;
  FailureKind kind() const;
  void setIndex(std::size_t index);
  explicit operator bool() const { return data_ != nullptr; }
  void reset() { data_.reset(); }

 private:
  static constexpr int kTexts = 5;  // section, label, address, detail, line
  struct Head {
    long long elapsedMs = 0, certNotAfter = 0, chainNotAfter = 0;
    std::size_t index = 0;
    std::uint32_t length[kTexts] = {};
    bool shared[kTexts] = {};  // the text is the check before's
    Verdict verdict = Verdict::Passed;
    NetClass netClass = NetClass::None;
    FailureKind kind = FailureKind::None;
    bool hasElapsed = false, hasNotAfter = false, hasChainNotAfter = false;
    std::size_t textsAt = 0;  // where the texts start
  };
  Head head() const;
  std::string_view text(const Head& h, int i) const;  // its own copy ("" when shared)
  std::size_t size() const;  // of data_
  std::unique_ptr<char[]> data_;  // the head (kept short), then the texts one after another
};

// A run's checks in report order, kept packed: each is read as a record
// (by value) when it is asked for. The boxes and sections of checks that
// come one after another are held once.
class CheckList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CheckRecord;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = CheckRecord;
    const_iterator() = default;
    CheckRecord operator*() const { return (*list_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      auto was = *this;
      ++at_;
      return was;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    friend class CheckList;
    const_iterator(const CheckList* list, std::size_t at) : list_(list), at_(at) {}
    const CheckList* list_ = nullptr;
    std::size_t at_ = 0;
  };

  void push_back(const CheckRecord& c);
  // A packed check of `box`, and of `section` where it names none itself.
  // One that shares texts goes right after the check it was made with.
  void push_back(PackedCheck c, const std::string& box, const std::string& section);
  void reserve(std::size_t n) { packed_.reserve(n); }
  std::size_t size() const { return packed_.size(); }
  bool empty() const { return packed_.empty(); }
  CheckRecord operator[](std::size_t i) const;
  CheckRecord back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

 private:
  // From `from` on, until the next stretch: the box, and the section of the
  // checks that name none.
  struct Stretch {
    std::size_t from;
    std::string box, section;
  };
  void stretch(const std::string& box, const std::string& section);
  std::vector<PackedCheck> packed_;
  std::vector<Stretch> stretches_;
};

// A box of the cluster's box list.
struct BoxRecord {
  std::string code;
  bool registered = false;  // the registration status is not "离线"
  bool online = false;      // the cluster's probe found it online
};

// Checks counted by their verdict.
struct VerdictCounts {
  std::size_t passed = 0, failed = 0, notRun = 0;

  void count(Verdict v) {
    switch (v) {
      case Verdict::Passed: ++passed; break;
      case Verdict::Failed: ++failed; break;
      case Verdict::NotRun: ++notRun; break;
    }
  }
  VerdictCounts& operator+=(const VerdictCounts& c) {
    passed += c.passed;
    failed += c.failed;
    notRun += c.notRun;
    return *this;
  }
};

// A check the run planned and never started (the REST API was down): it
// counts nowhere.
inline bool plannedOnly(Verdict v, FailureKind k) { return v == Verdict::NotRun && k == FailureKind::NotReached; }

struct RunResults : VerdictCounts {
  CheckList checks;
  std::vector<BoxRecord> boxes;
  // The checks the run planned but did not reach: the REST API was down, or
  // a failure ended the report before them (kind not-reached; not counted
  // above, no line shows them).
  std::vector<CheckRecord> notReached;
  // A box the box list names more than once: the checks of its rows and
  // sections after the first (indices into `checks`, in order). They count
  // like every check; the documents show the first occurrence only.
  std::vector<std::size_t> repeats;

  // A check of the run, counted by its verdict.
  void add(const CheckRecord& c) {
    count(c.verdict);
    checks.push_back(c);
  }
  void add(PackedCheck c, const std::string& box, const std::string& section) {
    count(c.verdict());
    checks.push_back(std::move(c), box, section);
  }
};

// The run as the documents show it: without `repeats`, each box listed
// once, the counts the whole run's.
RunResults firstOccurrences(const RunResults& results);

// The box a check speaks of: its own box, or for a row of the cluster's box
// list, the listed box it stands for ("" for the cluster's own checks, the
// box list's fetch included).
std::string boxOf(const CheckRecord& c, const RunResults& results);

// ---- for the report functions

// Where the following checks belong: a section heading (and, in cluster
// mode, the box whose section starts).
void enterSection(const std::string& section);
void enterBox(const std::string& boxCode, const std::string& section);
// A check with the line that shows it: the line is printed, then (when the
// run's tree shows why, RunTree::Options) a failed check's reason under it,
// and the check is recorded.
void checkLine(const std::string& line, CheckRecord r);
// A line that shows several checks (a service and its database and redis).
void checkLines(const std::string& line, std::vector<CheckRecord> checks);
// A check no line shows (a discovery that found nothing to probe).
void silentCheck(CheckRecord r);
// A check the run planned and will not reach (no line shows it).
void notReached(const std::string& section, const std::string& label);
void boxRecord(const BoxRecord& b);

}  // namespace vantor::results
