#include "report/identities.h"

#include "results/check_records.h"

namespace vantor::report {

CheckIdentity checkIdentity(const results::CheckRecord& c) {
  // What the record says the check is: its class is its own, never a word
  // of the console's.
  return {results::checkOf(c), results::netClassName(c.netClass)};
}

Occurrences::Occurrences(const results::RunResults& results) : results_(results) {
  checks_.reserve(results.checks.size());
  for (const auto& c : results.checks) checks_.push_back(next(c));
  for (const auto& c : results.notReached) planned_.push_back(next(c));
}

int Occurrences::next(const results::CheckRecord& c) {
  // (the label stands for the identity: one label, one identity)
  std::string key = box(c);
  key += '\0';
  key += c.section;
  key += '\0';
  key += c.label;
  return ++seen_[key];
}

const char* boxHealthName(BoxHealth h) {
  switch (h) {
    case BoxHealth::Up: return "up";
    case BoxHealth::Degraded: return "degraded";
    case BoxHealth::Down: return "down";
  }
  return "down";
}

namespace {

// The checks: a box's (a vector), or a box run's (its list, read a check at
// a time).
template <class Checks>
BoxHealth healthOf(bool runMade, const Checks& checks, bool notReached, bool listedWell) {
  if (!runMade || notReached || !listedWell) return BoxHealth::Down;
  std::size_t passed = 0, failed = 0;
  for (const results::CheckRecord& c : checks) {
    if (c.verdict == results::Verdict::Passed) ++passed;
    if (c.verdict != results::Verdict::Failed) continue;
    // without its REST API nothing of the box can be checked, whatever its
    // hosts say
    if (c.section == "hosts" && checkIdentity(c).check == "rest api") return BoxHealth::Down;
    ++failed;
  }
  // none passed, or none made (a box whose configuration was not read has
  // that failure alone)
  if (passed == 0) return BoxHealth::Down;
  return failed ? BoxHealth::Degraded : BoxHealth::Up;
}

}  // namespace

BoxHealth boxHealth(bool runMade, const std::vector<results::CheckRecord>& checks, bool notReached, bool listedWell) {
  return healthOf(runMade, checks, notReached, listedWell);
}

BoxHealth boxHealth(bool runMade, const results::CheckList& checks, bool notReached, bool listedWell) {
  return healthOf(runMade, checks, notReached, listedWell);
}

std::unordered_set<std::string> boxesNotReached(const results::RunResults& results) {
  std::unordered_set<std::string> out;
  for (const auto& c : results.notReached) out.insert(results::boxOf(c, results));
  return out;
}

}  // namespace vantor::report
