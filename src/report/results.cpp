/*
 * Turns check outcomes into records and gathers them into one RunResults. Producers print their
 * line and write the record to the console's record channel; receive() takes it from there under a
 * lock and adds box, section and index. Box and section come from the last mark received, so
 * enterSection() and enterBox() must be called before the checks they cover. startCollecting() has
 * to install the receiver first, and collected() hands out a copy of what has arrived.
 */
#include "report/results.h"

#include <any>
#include <atomic>
#include <mutex>

#include "platform/console.h"

namespace vantor::report {

namespace {

// Where the checks that follow belong, as the report's order reaches it.
struct SectionMark {
  // Left unset, the mark changes the section and keeps the current box.
  std::optional<std::string> box;  // set: a box's section starts
  std::string section;
};

std::atomic<bool> gShowWhy{false};
// Set by markTimedOut() and not cleared here, so later closed connections count as timed out too.
std::atomic<bool> gTimedOut{false};

// The mutex covers the current box and section as well as the results, since receive() reads and
// changes them together.
struct Collector {
  std::mutex m;
  RunResults results;
  std::string box;
  std::string section = "addresses";  // a probe by address has no heading before it
};

Collector& collector() {
  static auto* c = new Collector;  // never destroyed: checks may still hand results in at exit
  return *c;
}

void receive(const std::any& item) {
  Collector& c = collector();
  std::lock_guard lock(c.m);
  if (const auto* mark = std::any_cast<SectionMark>(&item)) {
    if (mark->box) c.box = *mark->box;
    c.section = mark->section;
  } else if (const auto* check = std::any_cast<CheckRecord>(&item)) {
    CheckRecord r = *check;
    // The box is overwritten whatever the record held, whereas a section the record already names
    // is kept.
    r.box = c.box;
    if (r.section.empty()) r.section = c.section;
    // Indexes start at 1 and follow the order of arrival; the size must be read before the record
    // is added.
    r.index = c.results.checks.size() + 1;
    switch (r.verdict) {
      case Verdict::Passed: ++c.results.passed; break;
      case Verdict::Failed: ++c.results.failed; break;
      case Verdict::NotRun: ++c.results.notRun; break;
    }
    c.results.checks.push_back(std::move(r));
  } else if (const auto* box = std::any_cast<BoxRecord>(&item)) {
    c.results.boxes.push_back(*box);
  }
}

}  // namespace

bool stoppedByTimeOut(platform::NetFailure cause) {
  // A step the stop ended reports the connection closed on this side.
  return timedOut() && cause == platform::NetFailure::Closed;
}

namespace {

const char* failureKindName(check_model::FailureKind k) {
  using check_model::FailureKind;
  switch (k) {
    case FailureKind::None: return "failed";
    case FailureKind::BadAddress: return "bad-address";
    case FailureKind::Unreachable: return "unreachable";
    case FailureKind::CertificateOutOfDate: return "tls-expired";
    case FailureKind::BadAnswer: return "bad-answer";
    case FailureKind::WriteFailed: return "write-failed";
    case FailureKind::NoReply: return "no-reply";
    case FailureKind::ReadFailed: return "read-failed";
  }
  return "failed";
}

}  // namespace

const char* verdictName(Verdict v) {
  switch (v) {
    case Verdict::Passed: return "passed";
    case Verdict::Failed: return "failed";
    case Verdict::NotRun: return "not-run";
  }
  return "failed";
}

void startCollecting() { platform::setRecordReceiver(receive); }

// Copies under the lock, so the caller's results do not change when further checks come in.
RunResults collected() {
  Collector& c = collector();
  std::lock_guard lock(c.m);
  return c.results;
}

void enterSection(const std::string& section) { platform::writeRecord(SectionMark{std::nullopt, section}); }

void enterBox(const std::string& boxCode, const std::string& section) {
  platform::writeRecord(SectionMark{boxCode, section});
}

// One printed line can stand for several checks: it is printed once, followed by a reason for each
// failed check if those are switched on, and every record stores the same line.
void checkLines(const std::string& line, std::vector<CheckRecord> checks) {
  platform::printLine(line);
  for (auto& r : checks) {
    if (r.verdict == Verdict::Failed && gShowWhy.load()) {
      std::string why = "    原因: " + r.kind;
      if (!r.detail.empty()) why += ": " + r.detail;
      platform::printLine(why);
    }
    r.line = line;
    platform::writeRecord(std::move(r));
  }
}

void checkLine(const std::string& line, CheckRecord r) {
  std::vector<CheckRecord> one;
  one.push_back(std::move(r));
  checkLines(line, std::move(one));
}

void silentCheck(CheckRecord r) { platform::writeRecord(std::move(r)); }

void boxRecord(const BoxRecord& b) { platform::writeRecord(b); }

// A passed check returns early without kind or detail; its elapsed time is set either way.
CheckRecord recordOf(const std::string& label, const check_model::CheckResult& r) {
  CheckRecord rec;
  rec.label = label;
  rec.address = r.address;
  rec.verdict = r.ok ? Verdict::Passed : Verdict::Failed;
  rec.elapsedMs = r.took.count();
  if (r.ok) return rec;
  rec.detail = r.detail;
  // Tested before the general network causes, because a step ended by the time-out also arrives
  // with a cause, Closed, and would otherwise be named after that.
  if (stoppedByTimeOut(r.cause)) {
    rec.kind = "timed-out";
  } else if (r.cause != platform::NetFailure::None) {
    rec.kind = std::string(platform::failureName(r.cause));
  } else if (r.kind == check_model::FailureKind::None && r.address.empty()) {
    rec.kind = "not-configured";  // the line reads 不通 for a host nobody configured
    rec.detail = "no address is configured";
  } else {
    rec.kind = failureKindName(r.kind);
  }
  return rec;
}

void setShowWhy(bool on) { gShowWhy.store(on); }
void markTimedOut() { gTimedOut.store(true); }
bool timedOut() { return gTimedOut.load(); }

}  // namespace vantor::report
