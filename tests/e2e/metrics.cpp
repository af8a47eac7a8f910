/*
 * Turns Prometheus text into samples and errors, turns expectation lines into conditions, and
 * tests the conditions against the samples. Both parsers walk a line with the same cursor and
 * label reader, so names, labels and escapes follow the same rules in a metrics file and in a
 * case. A mistake is thrown as a small local type: the file parser catches it per line and goes
 * on, the expectation parser turns it into CaseError. Matching sees the parsed samples alone, and
 * a faulty line yields no sample, so the error list has to be looked at first.
 */
#include "metrics.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <regex>
#include <set>
#include <utility>

#include "common.h"

namespace vantor::e2e {

namespace {

const std::set<std::string> kTypes = {"counter", "gauge", "histogram", "summary", "untyped"};
// Checked before std::from_chars, which would also take words such as `inf` and `nan`. `5.`, `.5`
// and `+1e3` fit; `1e`, `.` and an empty text do not.
const std::regex kDecimal(R"([+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?)");

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A parse error in one line.
struct Bad {
  // The reason alone; whoever catches it adds the text of the line.
  std::string why;
};

// Reads one line of the exposition (or of an expectation) token by token.
struct Cursor {
  // A reference, so the string must outlive the cursor.
  const std::string& s;
  size_t i = 0;

  bool atEnd() const { return i >= s.size(); }
  // The '\0' at the end lets callers compare the next character without testing for the end first.
  char peek() const { return atEnd() ? '\0' : s[i]; }
  // Skips blanks; true if there were any.
  bool blanks() {
    const size_t from = i;
    while (!atEnd() && isBlank(s[i])) ++i;
    return i > from;
  }
  std::string token() {
    const size_t from = i;
    while (!atEnd() && !isBlank(s[i])) ++i;
    return s.substr(from, i - from);
  }
  // [a-zA-Z_:][a-zA-Z0-9_:]* for metrics, [a-zA-Z_][a-zA-Z0-9_]* for labels.
  std::string name(bool metric) {
    const size_t from = i;
    // `first` keeps a digit from starting a name: `a9` is read whole, while `9a` gives an empty
    // name and leaves the cursor where it was.
    auto ok = [&](char c, bool first) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (metric && c == ':') ||
             (!first && c >= '0' && c <= '9');
    };
    while (!atEnd() && ok(s[i], i == from)) ++i;
    return s.substr(from, i - from);
  }
  // A metric name that ends where a blank, `{` or the line's end starts.
  std::string metricName() {
    std::string n = name(true);
    // Without the test of what follows, `foo-bar 1` would pass as the name `foo` with the value
    // `-bar`; here it fails at column 4.
    if (n.empty() || !(atEnd() || isBlank(peek()) || peek() == '{'))
      throw Bad{"not a metric name at column " + std::to_string(i + 1)};
    return n;
  }
  void endOfLine() {
    blanks();
    if (!atEnd()) throw Bad{"unexpected text at column " + std::to_string(i + 1)};
  }
};

// `{name="value",...}` from the `{` on: only \\, \" and \n in the values;
// a trailing comma is allowed.
std::map<std::string, std::string> readLabels(Cursor& c) {
  std::map<std::string, std::string> labels;
  ++c.i;  // the {
  c.blanks();
  // A set that is never closed cannot loop forever: at the line's end the name comes back empty
  // and throws.
  while (c.peek() != '}') {
    const std::string name = c.name(false);
    if (name.empty()) throw Bad{"not a label name at column " + std::to_string(c.i + 1)};
    if (name == "__name__") throw Bad{"the label name __name__ is reserved"};
    c.blanks();
    if (c.peek() != '=') throw Bad{"no = after label " + name};
    ++c.i;
    c.blanks();
    if (c.peek() != '"') throw Bad{"the value of label " + name + " is not quoted"};
    ++c.i;
    std::string value;
    for (;;) {
      if (c.atEnd()) throw Bad{"the value of label " + name + " does not end on its line"};
      const char ch = c.s[c.i++];
      if (ch == '"') break;
      if (ch != '\\') {
        value += ch;
        continue;
      }
      // A backslash that ends the line gives '\0' here and is refused like any other bad escape.
      const char esc = c.peek();
      if (esc != '\\' && esc != '"' && esc != 'n')
        throw Bad{"bad escape \\" + std::string(c.atEnd() ? "" : std::string(1, esc)) + " in the value of label " +
                  name + " (only \\\\, \\\" and \\n)"};
      value += esc == 'n' ? '\n' : esc;
      ++c.i;
    }
    if (!labels.emplace(name, value).second) throw Bad{"label " + name + " twice"};
    c.blanks();
    if (c.peek() == ',') {
      // After a comma the loop condition runs again, which is what lets `{a="1",}` through, while
      // `{,}` fails for want of a label name.
      ++c.i;
      c.blanks();
    } else if (c.peek() != '}') {
      throw Bad{"no , or } after the value of label " + name};
    }
  }
  ++c.i;  // the }
  return labels;
}

// A sample value: a decimal number, NaN, +Inf or -Inf.
std::optional<double> readValue(const std::string& text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "+Inf") return std::numeric_limits<double>::infinity();
  if (text == "-Inf") return -std::numeric_limits<double>::infinity();
  if (!std::regex_match(text, kDecimal)) return std::nullopt;
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);  // from_chars takes no plus sign
  double v = 0;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), v);
  // A number beyond the range of double, such as `1e999`, comes back with an error code and counts
  // as no value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Undoes the unescaping of readLabels, character by character, so a backslash added here is not
// escaped a second time.
std::string escapeLabel(const std::string& v) {
  std::string out;
  for (char c : v) out += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : c == '\n' ? "\\n" : std::string(1, c);
  return out;
}

std::string labelsText(const std::map<std::string, std::string>& labels) {
  if (labels.empty()) return "";
  std::string out = "{";
  // A size above 1 means that a pair already follows the `{`, so a comma is due. The map gives the
  // labels sorted by name, whatever their order in the file.
  for (auto& [k, v] : labels) out += (out.size() > 1 ? "," : "") + k + "=\"" + escapeLabel(v) + "\"";
  return out + "}";
}

// HELP text: only \\ and \n.
void checkHelpText(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != 'n'))
      throw Bad{"bad escape in the HELP text (only \\\\ and \\n)"};
    // Steps over the escaped character; otherwise the second backslash of `\\x` would be taken for
    // the start of a new escape.
    ++i;
  }
}

}  // namespace

Exposition parseExposition(const std::string& text) {
  Exposition out;
  std::map<std::string, std::string> types;  // metric name -> its TYPE
  std::set<std::string> helped;
  std::map<std::string, size_t> sampled;  // sample name -> first line
  // The key holds the labels as a sorted map, so `m{a="1",b="2"}` and `m{b="2",a="1"}` count as
  // the same sample, as do `m` and `m{}`.
  std::map<std::pair<std::string, std::map<std::string, std::string>>, size_t> seen;  // -> line
  const std::vector<std::string> lines = splitLines(text);
  for (size_t n = 1; n <= lines.size(); ++n) {
    const std::string& line = lines[n - 1];
    try {
      if (line.find('\r') != std::string::npos) throw Bad{"a carriage return (lines end with a line feed alone)"};
      Cursor c{line};
      c.blanks();
      if (c.atEnd()) continue;
      if (c.peek() == '#') {
        ++c.i;
        c.blanks();
        const std::string keyword = c.token();
        if (keyword != "HELP" && keyword != "TYPE") continue;  // a comment
        if (!c.blanks()) throw Bad{keyword + " without a metric name"};
        const std::string name = c.metricName();
        // metricName() also stops at `{`, which is right for a sample but not for a HELP or TYPE
        // line.
        if (c.peek() == '{') throw Bad{"not a metric name at column " + std::to_string(c.i + 1)};
        if (keyword == "HELP") {
          if (!helped.insert(name).second) throw Bad{"a second HELP line for " + name};
          c.blanks();
          checkHelpText(line.substr(c.i));
          continue;
        }
        c.blanks();
        const std::string type = c.token();
        if (!kTypes.count(type)) throw Bad{"unknown metric type " + shown(type)};
        c.endOfLine();
        if (types.count(name)) throw Bad{"a second TYPE line for " + name};
        // A histogram `h` owns `h`, `h_bucket`, `h_sum` and `h_count`; a summary owns the same
        // names without `h_bucket`. A sample under one of them that stands above the TYPE line
        // makes that line an error.
        std::vector<std::string> own = {name};  // the sample names of this metric
        if (type == "histogram") own.push_back(name + "_bucket");
        if (type == "histogram" || type == "summary") {
          own.push_back(name + "_sum");
          own.push_back(name + "_count");
        }
        for (const auto& s : own)
          if (auto it = sampled.find(s); it != sampled.end())
            throw Bad{"the TYPE line of " + name + " comes after its sample on line " + std::to_string(it->second)};
        types[name] = type;
        continue;
      }
      Sample s;
      s.line = n;
      s.name = c.metricName();
      c.blanks();
      if (c.peek() == '{') {
        s.labels = readLabels(c);
        c.blanks();
      }
      s.valueText = c.token();
      if (s.valueText.empty()) throw Bad{"no value"};
      const auto value = readValue(s.valueText);
      if (!value) throw Bad{"not a value: " + shown(s.valueText)};
      s.value = *value;
      // The timestamp has to be a whole 64-bit integer, but it is only checked, not kept.
      if (c.blanks() && !c.atEnd()) {
        const std::string ts = c.token();
        int64_t t = 0;
        auto [end, ec] = std::from_chars(ts.data(), ts.data() + ts.size(), t);
        if (ec != std::errc() || end != ts.data() + ts.size()) throw Bad{"not a timestamp: " + shown(ts)};
      }
      c.endOfLine();
      // The timestamp is not part of the key: two samples that differ only in time are still
      // duplicates, and the second is left out of the result.
      if (auto [it, fresh] = seen.emplace(std::make_pair(s.name, s.labels), n); !fresh)
        throw Bad{"the same labels as line " + std::to_string(it->second) + " for " + s.name};
      // emplace() leaves an existing entry alone, so the message about a late TYPE line names the
      // first sample.
      sampled.emplace(s.name, n);
      out.samples.push_back(std::move(s));
    } catch (const Bad& b) {
      out.errors.push_back("line " + std::to_string(n) + ": " + b.why + ": " + shown(line));
    }
  }
  // Tested on the text itself, since splitLines() gives the same lines with and without the last
  // line feed.
  if (!text.empty() && text.back() != '\n') out.errors.push_back("the last line does not end with a line feed");
  return out;
}

MetricExpectation parseMetricExpectation(const std::string& line) {
  MetricExpectation e;
  e.text = line;
  Cursor c{line};
  try {
    c.blanks();
    if (c.peek() == '!') {
      e.kind = MetricExpectation::HasNot;
      ++c.i;
    }
    e.name = c.metricName();
    c.blanks();
    if (c.peek() == '{') {
      e.labels = readLabels(c);
      c.blanks();
    }
    if (e.kind == MetricExpectation::HasNot) {
      c.endOfLine();
      return e;
    }
    const std::string word = c.token();
    if (word.empty()) throw Bad{"no value after the name and labels"};
    if (word == "count") {
      e.kind = MetricExpectation::Count;
      c.blanks();
      e.count = toNumber(c.token(), line);
    } else if (const size_t dots = word.find(".."); dots != std::string::npos) {
      // `0..5` splits into `0` and `5`. The split is at the first two dots, so `0...5` means 0 to
      // 0.5. `+Inf` and `-Inf` may serve as ends.
      e.value = readValue(word.substr(0, dots));
      e.high = readValue(word.substr(dots + 2));
      // NaN needs its own test: every ordered comparison with it is false, so `high < low` would
      // let it pass.
      if (!e.value || !e.high || std::isnan(*e.value) || std::isnan(*e.high) || *e.high < *e.value)
        throw Bad{"not a range LOW..HIGH of two numbers, LOW first: " + shown(word)};
    } else if (word != "*") {
      e.value = readValue(word);
      if (!e.value) throw Bad{"not a value: " + shown(word)};
    }
    c.endOfLine();
  } catch (const Bad& b) {
    throw CaseError("metrics: " + b.why + ": " + shown(line));
  }
  return e;
}

// Labels are matched as a subset: `m{a="1"} 2` holds if the samples are `m{a="1",b="x"} 3` and
// `m{a="1",b="y"} 2`. The first fits but has another value, so the search goes on to the second.
bool holds(const MetricExpectation& e, const std::vector<Sample>& samples) {
  auto fits = [&](const Sample& s) {
    if (s.name != e.name) return false;
    for (auto& [k, v] : e.labels)
      if (auto it = s.labels.find(k); it == s.labels.end() || it->second != v) return false;
    return true;
  };
  auto sameValue = [&](const Sample& s) {
    if (e.high) return s.value >= *e.value && s.value <= *e.high;
    // No expected value means `*`. Numbers are compared as doubles, so `1` equals `1.0`; NaN is
    // unequal to itself and has to be matched explicitly. A range does not hold for a NaN sample.
    return !e.value || s.value == *e.value || (std::isnan(s.value) && std::isnan(*e.value));
  };
  size_t n = 0;
  for (const auto& s : samples) {
    if (!fits(s)) continue;
    if (e.kind == MetricExpectation::HasNot) return false;
    if (e.kind == MetricExpectation::Has && sameValue(s)) return true;
    ++n;
  }
  if (e.kind == MetricExpectation::Count) return n == e.count;
  // Reached by HasNot when no sample fitted, and by Has when none had the value.
  return e.kind == MetricExpectation::HasNot;
}

MetricsSection parseMetricsSection(const std::vector<std::string>& lines, const Substitutions& subst) {
  const FileSection section = parseFileSection(lines, subst, "metrics");
  MetricsSection m;
  m.file = section.file;
  for (const auto& line : section.expectations) m.expectations.push_back(parseMetricExpectation(line));
  return m;
}

// Uses the value as written, so a message shows `1.0` where the file has `1.0`.
std::string sampleText(const Sample& s) { return s.name + labelsText(s.labels) + " " + s.valueText; }

}  // namespace vantor::e2e
