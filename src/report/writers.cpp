#include "report/writers.h"

#include <algorithm>
#include <unordered_set>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "report/html_report.h"
#include "report/identities.h"
#include "util/mask.h"
#include "util/text.h"

namespace vantor::report {

namespace {

using nlohmann::ordered_json;

// Every text a peer or the configuration may have put there: credentials
// hidden. (JSON escapes the rest itself.)
std::string clean(const util::Secrets* k, const std::string& s) { return util::mask(s, k); }

// One line for a monitoring system or a label value: credentials hidden,
// control characters and broken UTF-8 made visible.
std::string oneLine(const util::Secrets* k, const std::string& s) { return util::visible(util::mask(s, k)); }

// Whole seconds since the epoch, as text and as a number.
void timeMembers(ordered_json& j, const std::string& name, long long unixSeconds) {
  j[name] = rfc3339Seconds(unixSeconds);
  j[name + "_unix"] = unixSeconds;
}

ordered_json checkJson(const util::Secrets* k, const results::CheckRecord& c, int occurrence) {
  ordered_json j;
  j["index"] = c.index;
  j["occurrence"] = occurrence;
  if (!c.box.empty()) j["box"] = clean(k, c.box);
  j["section"] = c.section;
  const CheckIdentity id = checkIdentity(c);
  j["check"] = clean(k, id.check);
  if (!id.netClass.empty()) j["class"] = id.netClass;
  j["address"] = clean(k, c.address);
  j["verdict"] = verdictName(c.verdict);
  if (c.verdict == results::Verdict::Failed) {
    j["kind"] = std::string(results::failureKindName(c.kind));
    j["detail"] = clean(k, c.detail);
  }
  if (c.elapsedMs) {
    j["elapsed_ms"] = *c.elapsedMs;
    j["duration_seconds"] = static_cast<double>(*c.elapsedMs) / 1000;
  }
  // the certificate's end under the metrics' word (expiry), and under the
  // names the documents first gave it
  if (c.certNotAfter) {
    timeMembers(j, "certificate_expiry", *c.certNotAfter);
    timeMembers(j, "certificate_not_after", *c.certNotAfter);
  }
  if (c.chainNotAfter) {
    timeMembers(j, "certificate_chain_expiry", *c.chainNotAfter);
    timeMembers(j, "certificate_chain_not_after", *c.chainNotAfter);
  }
  if (!c.line.empty()) j["line"] = oneLine(k, c.line);  // as the console shows it
  return j;
}

// A Prometheus label value: backslash, double quote and line feed escaped.
std::string labelValue(const util::Secrets* k, const std::string& s) {
  std::string out;
  for (char ch : oneLine(k, s)) {
    if (ch == '\\')
      out += "\\\\";
    else if (ch == '"')
      out += "\\\"";
    else if (ch == '\n')
      out += "\\n";
    else
      out += ch;
  }
  return out;
}

// Seconds to the millisecond, the resolution the run measures in.
std::string number(double v) {
  char buf[64];
  // snprintf cuts the text at the buffer's size instead of writing past it. A check of 1234 ms
  // arrives here as 1.234 and gives "1.234"; 2 gives "2.000".
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}


std::string where(const results::CheckRecord& c) {
  std::string s = c.box.empty() ? "" : "box " + c.box + ": ";
  s += c.label;
  if (!c.address.empty()) s += " (" + c.address + ")";
  return s;
}

double seconds(std::chrono::system_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Whether the run is about this box: every box, or those --box selected.
bool boxInScope(const RunInfo& info, const std::string& code) {
  return info.boxes.empty() || std::find(info.boxes.begin(), info.boxes.end(), code) != info.boxes.end();
}

}  // namespace

std::string rfc3339Seconds(long long unixSeconds) {
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds(unixSeconds)};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<std::chrono::seconds> tod{t - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()));
  return buf;
}

// The time is split into day and time of day with no time zone step, so the result is UTC, as the
// Z says.
std::string rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = time_point_cast<milliseconds>(t);
  // floor rounds towards the past, which keeps the time of day from going negative before the
  // epoch: -1 ms falls on the day before, at 23:59:59.999.
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> tod{ms - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()), static_cast<int>(tod.subseconds().count()));
  return buf;
}

namespace {

// The document goes out a member at a time, laid out as one dump of the
// whole would be (two spaces a level), so no copy of the run is ever held
// as a document or as one text.
class JsonOut {
 public:
  explicit JsonOut(const Put& put) : put_(put) {}

  // What an object's members and an array's items share: each after the
  // one before, on a line of its own one level in.
  struct Level {
    JsonOut& out;
    int depth;
    bool any = false;

    void next() {
      out.put_(any ? ",\n" : "\n");
      any = true;
      out.pad(depth + 1);
    }
  };
  // The members of an object at `depth`.
  struct Object : Level {
    void member(const char* key, const ordered_json& value) {
      name(key);
      out.value(value, depth + 1);
    }
    template <class Items>
    void array(const char* key, Items items) {
      name(key);
      out.array(depth + 1, items);
    }
    template <class Members>
    void object(const char* key, Members members) {
      name(key);
      out.object(depth + 1, members);
    }

   private:
    void name(const char* key) {
      next();
      out.put_("\"");
      out.put_(key);
      out.put_("\": ");
    }
  };
  // The items of an array at `depth`.
  struct Array : Level {
    void value(const ordered_json& v) {
      next();
      out.value(v, depth + 1);
    }
    template <class Members>
    void object(Members members) {
      next();
      out.object(depth + 1, members);
    }
  };

  template <class Members>
  void object(int depth, Members members) {
    level<Object>("{", "}", depth, members);
  }
  template <class Items>
  void array(int depth, Items items) {
    level<Array>("[", "]", depth, items);
  }

 private:
  static constexpr char kSpaces[] = "                                ";

  void pad(int depth) { put_(std::string_view(kSpaces, std::min<std::size_t>(sizeof kSpaces - 1, depth * 2u))); }
  // An object or an array: its opening, what `fill` puts in it, its close
  // on a line of its own ([] and {} when empty).
  template <class Inside, class Fill>
  void level(std::string_view open, std::string_view close, int depth, Fill fill) {
    put_(open);
    Inside inside{{*this, depth}};
    fill(inside);
    if (inside.any) {
      put_("\n");
      pad(depth);
    }
    put_(close);
  }
  // Nested levels are indented from the level the value is at. (No dumped
  // string holds a line feed: JSON escapes it.)
  void value(const ordered_json& v, int depth) {
    // Text that is not UTF-8 is replaced, never allowed to break the document.
    const std::string text = v.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    const std::string_view all(text);
    std::size_t from = 0;
    for (std::size_t nl = all.find('\n'); nl != std::string_view::npos; nl = all.find('\n', from)) {
      put_(all.substr(from, nl + 1 - from));
      pad(depth);
      from = nl + 1;
    }
    put_(all.substr(from));
  }

  const Put& put_;
};

}  // namespace

ChecksByBox::ChecksByBox(const results::RunResults& results) : results_(results) {
  // (A box listed with no code holds the checks outside every box, as a
  // walk matching codes would find them.)
  std::size_t i = 0;
  for (const auto& c : results.checks) byCode_[c.box].push_back(i++);
}

const std::vector<std::size_t>& ChecksByBox::positions(const std::string& code) const {
  static const std::vector<std::size_t> kNone;
  const auto it = byCode_.find(code);
  return it == byCode_.end() ? kNone : it->second;
}

std::vector<results::CheckRecord> ChecksByBox::of(const std::string& code) const {
  std::vector<results::CheckRecord> out;
  if (const auto it = byCode_.find(code); it != byCode_.end()) {
    out.reserve(it->second.size());
    for (const std::size_t i : it->second) out.push_back(results_.checks[i]);
  }
  return out;
}

void jsonReport(const RunInfo& info, const results::RunResults& results, const Put& to) {
  const util::Secrets* const k = info.secrets.get();  // the run's credentials, hidden
  Pieces pieces(to);
  const Put put = [&pieces](std::string_view s) { pieces += s; };
  JsonOut out(put);
  out.object(0, [&](JsonOut::Object& doc) {
    doc.member("schema", 2);
    doc.member("tool", {{"name", "vantor-diag"}, {"version", info.version}});
    doc.member("mode", info.mode);
    if (!info.testType.empty()) doc.member("test_type", info.testType);
    doc.member("started", rfc3339(info.started));
    doc.member("ended", rfc3339(info.ended));
    // The same moments in seconds since the epoch (jq: todate, or arithmetic).
    doc.member("started_unix", std::round(seconds(info.started.time_since_epoch()) * 1000) / 1000);
    doc.member("ended_unix", std::round(seconds(info.ended.time_since_epoch()) * 1000) / 1000);
    doc.member("duration_seconds", std::round(seconds(info.ended - info.started) * 1000) / 1000);
    const int status = exitStatus(info, results);
    doc.member("status", statusWord(status));
    doc.member("exit_status", status);
    if (info.mode != "cluster")
      doc.member("box_state", boxHealthName(boxHealth(!info.failure, results.checks, !results.notReached.empty(), true)));
    doc.member("hosts", {{"http", clean(k, info.httpHost)}, {"https", clean(k, info.httpsHost)}});
    const Occurrences occurrences(results);
    doc.array("checks", [&](JsonOut::Array& checks) {
      std::size_t i = 0;
      for (const auto& c : results.checks) {
        if (c.box.empty()) checks.value(checkJson(k, c, occurrences.check(i)));
        ++i;
      }
    });
    if (info.mode == "cluster") {
      const ChecksByBox byBox(results);
      const auto notReached = boxesNotReached(results);
      doc.array("boxes", [&](JsonOut::Array& boxes) {
        std::unordered_set<std::string> seen;
        for (const auto& b : results.boxes) {
          if (!seen.insert(b.code).second) continue;  // a code listed twice
          const auto checks = byBox.of(b.code);
          boxes.object([&](JsonOut::Object& box) {
            box.member("code", clean(k, b.code));
            box.member("registered", b.registered);
            box.member("online", b.online);
            box.member("verdict", boxVerdictName(boxState(checks)));
            // with --box, a box the run did not check has no state
            if (boxInScope(info, b.code))
              box.member("state", boxHealthName(boxHealth(!info.failure, checks, notReached.count(b.code) > 0,
                                                           b.registered && b.online)));
            box.array("checks", [&](JsonOut::Array& items) {
              const auto& at = byBox.positions(b.code);
              for (std::size_t n = 0; n < checks.size(); ++n)
                items.value(checkJson(k, checks[n], occurrences.check(at[n])));
            });
          });
        }
      });
    }
    doc.member("summary", {{"total", results.passed + results.failed + results.notRun},
                           {"passed", results.passed},
                           {"failed", results.failed},
                           {"not_run", results.notRun}});
    if (!results.notReached.empty()) {
      // What the run planned but did not reach, for a reader that keeps
      // track of every check from run to run.
      doc.array("not_reached", [&](JsonOut::Array& planned) {
        for (std::size_t i = 0; i < results.notReached.size(); ++i) {
          const results::CheckRecord& c = results.notReached[i];
          ordered_json j;
          j["occurrence"] = occurrences.planned(i);
          if (!c.box.empty()) j["box"] = clean(k, c.box);
          j["section"] = c.section;
          const CheckIdentity id = checkIdentity(c);
          j["check"] = clean(k, id.check);
          if (!id.netClass.empty()) j["class"] = id.netClass;
          if (!c.address.empty()) j["address"] = clean(k, c.address);
          planned.value(j);
        }
      });
    }
    doc.member("timed_out", info.timedOut);
    if (info.failure) {
      ordered_json trace = ordered_json::array();
      for (const auto& t : info.trace) trace.push_back(clean(k, t));
      doc.member("failure", {{"message", clean(k, *info.failure)}, {"trace", std::move(trace)}});
    }
  });
  put("\n");
}

Pieces::~Pieces() { flush(); }

Pieces& Pieces::operator+=(std::string_view s) {
  buf_ += s;
  if (buf_.size() >= kPiece) flush();
  return *this;
}

void Pieces::flush() {
  if (buf_.empty()) return;
  put_(buf_);
  buf_.clear();
}

std::string jsonReport(const RunInfo& info, const results::RunResults& results) {
  std::string text;
  jsonReport(info, results, [&text](std::string_view s) { text += s; });
  return text;
}

namespace {

// The run's own labels, first on every series: who ran (the box, or the
// cluster's management host, and the operator's --metrics-label pairs), so
// several runs' files can share one textfile folder.
std::string runLabels(const RunInfo& info) {
  const util::Secrets* const k = info.secrets.get();  // the run's credentials, hidden
  std::string out = "vantor=\"" + labelValue(k, info.identity) + "\"";
  for (const auto& [name, value] : info.metricLabels) out += "," + name + "=\"" + labelValue(k, value) + "\"";
  return out;
}

void family(Pieces& out, const char* name, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

}  // namespace

void metricsReport(const RunInfo& info, const results::RunResults& results, const Put& put) {
  const util::Secrets* const k = info.secrets.get();  // the run's credentials, hidden
  Pieces out(put);
  const std::string run = runLabels(info);
  const Occurrences ids(results);
  // A check's series: the run's labels, then what the check is (its box,
  // section, identity and occurrence) and where it looked. Its label set is
  // made as a sample is written (a run's checks would otherwise be held once
  // more, as labels).
  auto sample = [&](const char* name, const results::CheckRecord& c, int occurrence, std::string_view extra,
                    std::string_view value) {
    const CheckIdentity id = checkIdentity(c);
    out += name;
    out += "{" + run + ",box=\"" + labelValue(k, ids.box(c)) + "\",section=\"" + labelValue(k, c.section) +
           "\",check=\"" + labelValue(k, id.check) + "\",class=\"" + id.netClass + "\",address=\"" +
           labelValue(k, c.address) + "\",occurrence=\"" + std::to_string(occurrence) + "\"";
    out += extra;
    out += "} ";
    out += value;
    out += "\n";
  };
  // Each family walks the checks made, reading each out of the run's list.
  auto eachCheck = [&](auto fn) {
    std::size_t i = 0;
    for (const auto& c : results.checks) fn(c, ids.check(i++));
  };
  family(out, "vantor_check_up", "Whether the check passed (1) or failed (0) in the last run; 0 for a check not reached.");
  eachCheck([&](const results::CheckRecord& c, int n) {
    if (c.verdict != results::Verdict::NotRun) sample("vantor_check_up", c, n, "", c.verdict == results::Verdict::Passed ? "1" : "0");
  });
  for (std::size_t i = 0; i < results.notReached.size(); ++i)
    sample("vantor_check_up", results.notReached[i], ids.planned(i), "", "0");
  family(out, "vantor_check_not_reached", "1 for a check the last run planned but did not reach (the REST API down, or a failure ended it first).");
  for (std::size_t i = 0; i < results.notReached.size(); ++i)
    sample("vantor_check_not_reached", results.notReached[i], ids.planned(i), "", "1");
  family(out, "vantor_check_failure_info", "The kind of a failed check's failure, as a label.");
  eachCheck([&](const results::CheckRecord& c, int n) {
    if (c.verdict == results::Verdict::Failed)
      sample("vantor_check_failure_info", c, n, ",kind=\"" + std::string(results::failureKindName(c.kind)) + "\"", "1");
  });
  family(out, "vantor_check_duration_seconds", "How long the check took in the last run.");
  eachCheck([&](const results::CheckRecord& c, int n) {
    if (c.verdict != results::Verdict::NotRun && c.elapsedMs)
      sample("vantor_check_duration_seconds", c, n, "", number(*c.elapsedMs / 1000.0));
  });
  family(out, "vantor_check_certificate_expiry_timestamp_seconds",
         "When the TLS peer's certificate ends (its notAfter; the earliest of the verified chain when the verification passed), whether or not it was verified, in seconds since the epoch.");
  eachCheck([&](const results::CheckRecord& c, int n) {
    if (c.certNotAfter)
      sample("vantor_check_certificate_expiry_timestamp_seconds", c, n, "", std::to_string(*c.certNotAfter));
  });
  family(out, "vantor_check_certificate_chain_expiry_timestamp_seconds",
         "When the first of every certificate the TLS peer presented ends, needed or not, in seconds since the epoch.");
  eachCheck([&](const results::CheckRecord& c, int n) {
    if (c.chainNotAfter)
      sample("vantor_check_certificate_chain_expiry_timestamp_seconds", c, n, "", std::to_string(*c.chainNotAfter));
  });
  family(out, "vantor_checks", "The last run's checks by verdict.");
  out += "vantor_checks{" + run + ",verdict=\"passed\"} " + std::to_string(results.passed) + "\n";
  out += "vantor_checks{" + run + ",verdict=\"failed\"} " + std::to_string(results.failed) + "\n";
  out += "vantor_checks{" + run + ",verdict=\"not-run\"} " + std::to_string(results.notRun) + "\n";
  family(out, "vantor_box_state",
         "The box's state after the last run, 1 for the one it is in: up (every check made passed), degraded "
         "(some failed), down (not checked: the run not made, its configuration not read, offline, its REST API "
         "down, a check not reached, or no check passed).");
  auto boxStates = [&](const std::string& box, BoxHealth h) {
    for (const BoxHealth s : kBoxHealths)
      out += "vantor_box_state{" + run + ",box=\"" + labelValue(k, box) + "\",state=\"" + boxHealthName(s) + "\"} " +
             (s == h ? "1" : "0") + "\n";
  };
  if (info.mode == "cluster") {
    const ChecksByBox byBox(results);
    const auto notReached = boxesNotReached(results);
    for (const auto& b : results.boxes)
      if (boxInScope(info, b.code))
        boxStates(b.code, boxHealth(!info.failure, byBox.of(b.code), notReached.count(b.code) > 0, b.registered && b.online));
  } else {
    // box mode: the run's box, named by the run's identity as every check
    // of it is (box="")
    boxStates("", boxHealth(!info.failure, results.checks, !results.notReached.empty(), true));
  }
  if (info.mode == "cluster") {
    const ChecksByBox byBox(results);
    family(out, "vantor_box_up", "Whether every check of the box was made and passed in the last run.");
    for (const auto& b : results.boxes)
      // with --box, a box the run did not check has no verdict (its list row stays)
      if (boxInScope(info, b.code))
        out += "vantor_box_up{" + run + ",box=\"" + labelValue(k, b.code) + "\"} " +
               (boxState(byBox.of(b.code)) == BoxState::AllPassed && b.registered && b.online ? "1" : "0") + "\n";
    family(out, "vantor_box_registered", "Whether the cluster lists the box as registered.");
    for (const auto& b : results.boxes)
      out += "vantor_box_registered{" + run + ",box=\"" + labelValue(k, b.code) + "\"} " + (b.registered ? "1" : "0") + "\n";
    family(out, "vantor_box_online", "Whether the cluster's own probe finds the box online.");
    for (const auto& b : results.boxes)
      out += "vantor_box_online{" + run + ",box=\"" + labelValue(k, b.code) + "\"} " + (b.online ? "1" : "0") + "\n";
  }
  family(out, "vantor_run_complete", "Whether the last run could be made (0: configuration or failure, see the log).");
  out += "vantor_run_complete{" + run + "} " + (info.failure ? "0" : "1") + "\n";
  family(out, "vantor_run_timed_out", "Whether the last run's --timeout passed before its checks ended.");
  out += "vantor_run_timed_out{" + run + "} " + (info.timedOut ? "1" : "0") + "\n";
  family(out, "vantor_run_duration_seconds", "How long the last run took.");
  out += "vantor_run_duration_seconds{" + run + "} " + number(seconds(info.ended - info.started)) + "\n";
  family(out, "vantor_last_run_timestamp_seconds", "When the last run ended, in seconds since the epoch.");
  out += "vantor_last_run_timestamp_seconds{" + run + "} " + number(seconds(info.ended.time_since_epoch())) + "\n";
  family(out, "vantor_build_info", "The program's version, as a label.");
  out += "vantor_build_info{" + run + ",version=\"" + labelValue(k, info.version) + "\"} 1\n";
}

std::string metricsReport(const RunInfo& info, const results::RunResults& results) {
  std::string text;
  metricsReport(info, results, [&text](std::string_view s) { text += s; });
  return text;
}

namespace {

// A plugin line: one line, and no '|' but the one before the performance data.
std::string pluginText(const util::Secrets* k, const std::string& s) {
  std::string out = oneLine(k, s);
  for (char& ch : out)
    if (ch == '|') ch = '/';
  return out;
}

// The results in scope: the run's own, or (with --box) the copy in `scoped`.
const results::RunResults& scope(const RunInfo& info, const results::RunResults& all, results::RunResults& scoped) {
  if (info.boxes.empty()) return all;
  scoped = inScope(info, all);
  return scoped;
}

}  // namespace

results::RunResults inScope(const RunInfo& info, const results::RunResults& all) {
  if (info.boxes.empty()) return all;
  results::RunResults out;
  out.boxes = all.boxes;
  out.notReached = all.notReached;
  for (const auto& c : all.checks) {
    // a box's own checks, or its row in the box list; the cluster's checks
    const std::string box = boxOf(c, all);
    const bool keep = box.empty() || boxInScope(info, box);
    if (!keep) continue;
    out.add(c);
  }
  return out;
}

// The returned pointers are to string literals, so they stay valid and are not to be freed.
const char* statusWord(int status) {
  switch (status) {
    case 0: return "ok";
    case 2: return "critical";
    default: return "unknown";
  }
}

std::vector<std::string> pluginReport(const RunInfo& info, const results::RunResults& all) {
  const util::Secrets* const k = info.secrets.get();  // the run's credentials, hidden
  results::RunResults scoped;
  const results::RunResults& results = scope(info, all, scoped);
  const std::size_t ran = results.passed + results.failed;
  const std::string perf = " | passed=" + std::to_string(results.passed) + " failed=" +
                           std::to_string(results.failed) + ";0;0 not_run=" + std::to_string(results.notRun) +
                           " duration=" + number(seconds(info.ended - info.started)) + "s";
  std::vector<std::string> lines;
  const int status = exitStatus(info, results);
  if (status == 3) {
    const std::string why = info.failure       ? *info.failure
                            : info.outputError ? *info.outputError
                                               : "no check was made";
    lines.push_back(pluginText(k, "VANTOR UNKNOWN - " + why) + perf);
  } else if (status == 0) {
    lines.push_back("VANTOR OK - " + std::to_string(ran) + (ran == 1 ? " check passed" : " checks passed") + perf);
  } else {
    std::string first;
    std::size_t named = 0;
    for (const auto& c : results.checks) {
      if (c.verdict != results::Verdict::Failed) continue;
      if (named == 3) {
        first += ", ...";
        break;
      }
      first += (named++ ? ", " : "") + (c.box.empty() ? "" : "box " + c.box + " ") + c.label;
    }
    lines.push_back(pluginText(k, "VANTOR CRITICAL - " + std::to_string(results.failed) + " of " + std::to_string(ran) +
                               " checks failed: " + first) +
                    perf);
  }
  const std::size_t failedLines = results.failed;
  std::size_t shown = 0;
  for (const auto& c : results.checks) {
    if (c.verdict != results::Verdict::Failed) continue;
    // the last line says how many more there are
    if (lines.size() == kPluginLines - 1 && failedLines - shown > 1) {
      lines.push_back("... and " + std::to_string(failedLines - shown) + " more failed checks");
      break;
    }
    lines.push_back(pluginText(k, where(c) + ": " + std::string(results::failureKindName(c.kind)) + ": " + c.detail));
    ++shown;
  }
  return lines;
}

int exitStatus(const RunInfo& info, const results::RunResults& all) {
  results::RunResults scoped;
  const results::RunResults& results = scope(info, all, scoped);
  if (info.failure || info.outputError) return 3;
  if (results.failed > 0) return 2;
  return results.passed > 0 ? 0 : 3;
}

}  // namespace vantor::report
