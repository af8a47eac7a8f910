#pragma once
// What the machine-readable documents call a check and a box: a check's
// identity (what it is, its network class, which occurrence), the same words
// in the JSON and in the metrics whatever the console calls it; and a box's
// state after the run.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "results/records.h"

namespace vantor::report {

// What was checked, and for the checks made once per network class of a
// cluster's box (its hosts, its WebSocket and binary addresses) the class:
// "inner", "outer" or "private" ("" for every other check).
struct CheckIdentity {
  std::string check;
  std::string netClass;
};
CheckIdentity checkIdentity(const results::CheckRecord& c);

// Which occurrence of its identity in its box and section each check of a
// run is (1, or 2 for the second rtsp), so a check keeps its identity when
// other boxes come and go. The occurrences run on across the run's lists: a
// check not reached follows the checks made, in report order.
class Occurrences {
 public:
  explicit Occurrences(const results::RunResults& results);
  // The box a check speaks of: a box's row in the box list is the box's own.
  std::string box(const results::CheckRecord& c) const { return results::boxOf(c, results_); }
  int check(std::size_t i) const { return checks_[i]; }      // of results.checks[i]
  int planned(std::size_t i) const { return planned_[i]; }  // of results.notReached[i]

 private:
  int next(const results::CheckRecord& c);
  const results::RunResults& results_;
  std::unordered_map<std::string, int> seen_;
  std::vector<int> checks_, planned_;
};

// What a box is after the run, the word alerts page on:
//  - down: it could not be checked: the run could not be made, its
//    configuration was not read, the cluster lists it offline, its REST API
//    is down, a check of it was not reached, or none of its checks passed;
//  - degraded: some of its checks failed, at least one passed;
//  - up: every check made passed.
enum class BoxHealth { Up, Degraded, Down };
inline constexpr BoxHealth kBoxHealths[] = {BoxHealth::Up, BoxHealth::Degraded, BoxHealth::Down};
const char* boxHealthName(BoxHealth h);  // "up", "degraded", "down"
// `checks`: the box's (box mode: the run's); `notReached`: a check of it was
// planned and not reached; `listedWell`: the cluster lists it registered and
// online (box mode: true).
BoxHealth boxHealth(bool runMade, const std::vector<results::CheckRecord>& checks, bool notReached, bool listedWell);
BoxHealth boxHealth(bool runMade, const results::CheckList& checks, bool notReached, bool listedWell);
// The boxes the run planned a check of and did not reach.
std::unordered_set<std::string> boxesNotReached(const results::RunResults& results);

}  // namespace vantor::report
