/*
 * Parses the text of an end-to-end test case and compares program output with it. The text is
 * first split into named sections; further parsers turn the lines of a section into expectations,
 * dropping those for another platform before they fill in ${...} placeholders. A transcript
 * becomes an ordered list of items, and each item is later checked against the lines read and
 * their arrival times. Mistakes in the case itself are thrown as CaseError, while a difference in
 * the output is returned as a message or a false result.
 */
#include "case_file.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "common.h"

namespace vantor::e2e {

namespace {

// The closed list of section names: parseCase throws on a name that is not here, so a misspelt
// header cannot silently drop its checks. A new section has to be added here before a case can use
// it.
const std::set<std::string> kSectionNames = {"scenario", "config",      "env",      "args", "stdout",
                                             "stderr",   "exit",        "log",      "log-absent", "absent",
                                             "timeout",  "max-threads", "requests", "json", "metrics", "config-path", "html",
                                             "stdout-unread", "ends-within", "hold", "fifo", "exit-within", "dirs", "no-sanitizers"};

}  // namespace

CaseFile parseCase(const std::string& text) {
  CaseFile c;
  // The section being filled; null until the first header, which is how the text above it is
  // skipped.
  std::vector<std::string>* current = nullptr;
  bool headerComments = false;
  int lineNo = 0;
  for (const auto& line : splitLines(text)) {
    ++lineNo;
    if (line.rfind("=== ", 0) == 0) {
      std::string name = line.substr(4);
      // Trailing blanks and a carriage return are cut, so headers in files with Windows line ends
      // still match. A name of blanks only becomes empty and fails as unknown.
      name.erase(name.find_last_not_of(" \t\r") + 1);
      if (!kSectionNames.count(name))
        throw CaseError("line " + std::to_string(lineNo) + ": unknown section " + shown(name));
      if (c.has(name))
        throw CaseError("line " + std::to_string(lineNo) + ": section " + name + " appears twice");
      // Indexing creates the entry at once, so a header with no lines under it still leaves a
      // section. Flag sections such as stdout-unread rely on that.
      current = &c.sections[name];
      headerComments = true;
      continue;
    }
    if (!current) continue;  // comment before the first section
    // '#' starts a comment only directly under the header. After the first other line, even an
    // empty one, a line with '#' is content, so expected output may contain such lines.
    if (headerComments && line.rfind('#', 0) == 0) continue;
    headerComments = false;
    current->push_back(line);
  }
  return c;
}

// Reads a whole number from 0 up to the largest int. When stoi throws, n keeps its -1, so text
// without digits, overflow and negative values all fail in the one check below; `used` catches
// trailing characters, as in "12x", where it is 2 and the size is 3.
int toNumber(const std::string& text, const std::string& context) {
  size_t used = 0;
  int n = -1;
  try {
    n = std::stoi(text, &used);
  } catch (const std::exception&) {
  }
  if (n < 0 || used != text.size()) throw CaseError("not a number in " + shown(context));
  return n;
}

double toSeconds(const std::string& text, const std::string& context) {
  static const std::regex decimal(R"(\d+(\.\d+)?)");
  // Only gives a negative number its own message; the pattern below would refuse it anyway.
  if (!text.empty() && text[0] == '-' && std::regex_match(text.substr(1), decimal))
    throw CaseError("negative seconds in " + shown(context));
  // The pattern is stricter than stod, which would also take "1e3", "inf" or a number followed by
  // other text.
  if (!std::regex_match(text, decimal))
    throw CaseError("not a number of seconds in " + shown(context) +
                    " (digits, a decimal part allowed: 3, 0.5)");
  return std::stod(text);
}

// Default stream formatting drops trailing zeros, so 3.0 reads "3" and 0.5 reads "0.5", as a case
// would write them.
std::string secondsText(double seconds) {
  std::ostringstream s;
  s << seconds;
  return s.str();
}

int signalNumber(std::string name) {
  // Both "SIGTERM" and "TERM" are accepted; the table holds the short names.
  if (name.rfind("SIG", 0) == 0) name = name.substr(3);
  static const std::map<std::string, int> names = {
      {"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}, {"KILL", SIGKILL}};
  auto it = names.find(name);
  if (it == names.end()) throw CaseError("unknown signal " + shown(name));
  return it->second;
}

// Unix time in seconds, `days` from now, with fractions and negative values allowed: "29.5" adds
// 2548800 seconds and "-1" takes off 86400. The pattern check comes first so that stod gets
// nothing but a plain decimal.
long long unixDaysAhead(const std::string& days) {
  static const std::regex number(R"(-?[0-9]+(\.[0-9]+)?)");
  if (!std::regex_match(days, number)) throw CaseError("${days:N} wants a number of days (-1, 30, 29.5): " + shown(days));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return now.count() + static_cast<long long>(std::floor(std::stod(days) * 86400));
}

// Replaces placeholders in one pass from left to right. A known key that the case cannot supply
// throws, while an unknown key is copied with its braces, so "${HOME}" comes out as it went in.
std::string Substitutions::operator()(const std::string& in) const {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = in.find("${", pos);
    // With no "${" left, or one that is never closed, the loop ends and the rest of the text is
    // copied unchanged.
    size_t close = open == std::string::npos ? open : in.find('}', open);
    if (close == std::string::npos) break;
    out += in.substr(pos, open - pos);
    std::string key = in.substr(open + 2, close - open - 2);
    if (key == "host") {
      out += "127.0.0.1";
    } else if (key == "workdir") {
      out += workdir;
    } else if (key == "ca") {
      if (!ca) throw CaseError("${ca} used in a case without a scenario");
      out += *ca;
    } else if (key.rfind("days:", 0) == 0) {
      out += std::to_string(unixDaysAhead(key.substr(5)));
    } else if (key.rfind("port:", 0) == 0) {
      if (!haveSimbox) throw CaseError("${" + key + "} used in a case without a scenario");
      auto it = ports.find(key.substr(5));
      if (it == ports.end()) throw CaseError("simbox has no server named " + shown(key.substr(5)));
      out += std::to_string(it->second);
    } else {
      out += in.substr(open, close - open + 1);
    }
    // The search goes on after the placeholder in the input, so an inserted value is never scanned
    // for placeholders itself.
    pos = close + 1;
  }
  return out + in.substr(pos);
}

namespace {

std::string expandTabs(std::string s) {
  // Turns the two characters backslash and t into a real tab, so that tabs can be seen in a case.
  // The loop ends because a replacement never contains a backslash.
  for (size_t p; (p = s.find("\\t")) != std::string::npos;) s.replace(p, 2, "\t");
  return s;
}

}  // namespace

// Builds the items in the order the output must follow. A gap directive makes no item: its bound
// is held in `after` or `within` until addLine attaches it to the next line, and a directive other
// than a gap or @@match in between is an error.
std::vector<Item> parseTranscript(const std::vector<std::string>& allLines, const Substitutions& subst) {
  // Lines marked for one backend only ("@@linux ...", "@@windows ...").
  std::vector<std::string> raw;
  // Filtering comes first so that look-ahead and counts, as for @@match, @@repeat and @@unordered,
  // see only the lines kept for this platform.
  for (std::string line : allLines)
    if (forThisPlatform(line)) raw.push_back(std::move(line));
  std::vector<Item> items;
  // @@after / @@within seen, waiting for their line; `gap` is the first of
  // them as written.
  std::optional<double> after, within;
  std::string gap;
  const auto noGapBefore = [&](const std::string& line) {
    if (after || within)
      throw CaseError(gap + ": goes right before a line (or @@match and its line), not before " + shown(line));
  };
  // A line, with the bounds written above it; they measure from the line
  // before it, so the first line of the output cannot have them.
  const auto addLine = [&](Item line) {
    if (after || within) {
      // Signals are not output, so a transcript with nothing but signals so far has no earlier
      // line to measure from. An empty list passes this test as well.
      if (std::all_of(items.begin(), items.end(), [](const Item& it) { return it.kind == Item::Signal; }))
        throw CaseError(gap + ": the first line has no line before it to measure from");
      // The exchange also clears the pending bound, so that it applies to this line alone.
      line.after = std::exchange(after, std::nullopt);
      line.within = std::exchange(within, std::nullopt);
      gap.clear();
    }
    items.push_back(std::move(line));
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    const std::string& line = raw[i];
    if (line.rfind("@@", 0) != 0) {
      Item item{Item::Line};
      item.lines.push_back(expandTabs(subst(line)));
      addLine(std::move(item));
      continue;
    }
    std::istringstream words(line.substr(2));
    std::string verb, arg, extra, rest;
    // Missing words stay empty, and a word beyond those a verb takes shows up in `extra` or
    // `rest`; the branches below use this to refuse malformed directives.
    words >> verb >> arg >> extra >> rest;
    if (verb == "after" || verb == "within") {
      if (arg.empty() || !extra.empty()) throw CaseError(shown(line) + ": wants one number of seconds");
      std::optional<double>& bound = verb == "after" ? after : within;
      if (bound) throw CaseError(line + ": a second @@" + verb + " before the same line");
      bound = toSeconds(arg, line);
      // Equal bounds pass this check; @@after 2 with @@within 1 does not, in whichever order they
      // are written.
      if (after && within && *after > *within)
        throw CaseError(line + ": @@after " + secondsText(*after) + " and @@within " + secondsText(*within) +
                        " before the same line cannot both hold");
      if (gap.empty()) gap = line;
      continue;
    }
    if (verb == "match" && arg.empty()) {
      if (i + 1 >= raw.size() || raw[i + 1].rfind("@@", 0) == 0) throw CaseError(line + ": needs a line after it");
      Item matched{Item::Line};
      matched.pattern = true;
      // Takes the following line as well, so the loop does not read it again as a literal line. It
      // goes through addLine, which is why gap bounds may stand before @@match.
      matched.lines.push_back(expandTabs(subst(raw[++i])));
      addLine(std::move(matched));
      continue;
    }
    noGapBefore(line);
    // The item starts out as a signal, and the trace and unordered branches change its kind. The
    // repeat branch leaves it unused and adds line items of its own.
    Item item{Item::Signal};
    item.directive = line;
    if (verb == "signal" && !arg.empty() && (extra.empty() || extra == "now") && rest.empty()) {
      item.sig = signalNumber(arg);
      item.now = extra == "now";
    } else if (verb == "trace" && arg.empty()) {
      item.kind = Item::Trace;
    } else if (verb == "repeat" && !arg.empty() && extra.empty()) {
      // toNumber never returns a negative value, so the conversion to size_t cannot wrap; zero is
      // refused on the next line.
      size_t n = toNumber(arg, line);
      if (n == 0 || i + 1 >= raw.size() || raw[i + 1].rfind("@@", 0) == 0)
        throw CaseError(line + ": needs a line to repeat");
      ++i;
      // Unrolled into separate items, just as if the line had been written n times. They can skip
      // addLine because noGapBefore has already ruled out a pending bound.
      for (size_t k = 0; k < n; ++k) {
        Item repeated{Item::Line};
        repeated.lines.push_back(expandTabs(subst(raw[i])));
        items.push_back(std::move(repeated));
      }
      continue;
    } else if (verb == "unordered" && !arg.empty() && extra.empty()) {
      item.kind = Item::Unordered;
      size_t n = toNumber(arg, line);
      // The block takes the lines i + 1 to i + n, so i + n must be a valid index: with the
      // directive at 4 and n = 3, at least 8 lines are needed.
      if (n == 0 || i + n >= raw.size()) throw CaseError(line + ": fewer than " + arg + " lines follow");
      for (size_t k = 1; k <= n; ++k) {
        if (raw[i + k].rfind("@@", 0) == 0) throw CaseError(line + ": a directive inside the block");
        item.lines.push_back(expandTabs(subst(raw[i + k])));
      }
      i += n;
    } else {
      throw CaseError("unknown directive " + shown(line));
    }
    items.push_back(std::move(item));
  }
  // A bound left over here would never be checked, so it is an error.
  if (after || within) throw CaseError(gap + ": needs a line after it");
  return items;
}

namespace {

// A measured gap to the millisecond, rounded away from the bound it broke
// (down when too short, up when too long), so that it never reads as the
// bound itself.
std::string gapText(Clock::duration gap, bool up) {
  using std::chrono::milliseconds;
  // With a bound of 1 s, a gap of 1.0004 s is rounded up to 1001 ms and reads "1.001", while one
  // of 0.9996 s is rounded down and reads "0.999". Negative gaps are shown as 0.
  const long long ms = std::max<long long>(
      0, (up ? std::chrono::ceil<milliseconds>(gap) : std::chrono::floor<milliseconds>(gap)).count());
  std::ostringstream s;
  s << ms / 1000 << '.' << std::setw(3) << std::setfill('0') << ms % 1000;
  std::string text = s.str();
  // "1.500" becomes "1.5"; "2.000" becomes "2." and then loses its point.
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

// Compares one item with the output lines from index pos on and returns what differs, or nullopt
// when it fits. The caller must have at least pos + item.lines.size() lines, and arrival times for
// the same indexes, since neither is checked here.
std::optional<std::string> stepMismatch(const Item& item, const std::vector<std::string>& lines,
                                        const std::vector<Clock::time_point>& readAt, size_t pos) {
  const size_t n = item.lines.size();
  std::vector<std::string> want = item.lines, got(lines.begin() + pos, lines.begin() + pos + n);
  if (item.kind == Item::Unordered) {
    // Sorting both sides ignores order but not number: a line expected twice has to come twice.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
  }
  // regex_match must cover the whole line, so a pattern for part of it needs ".*" around it.
  // Pattern items hold a single line, hence index 0.
  const bool same = item.pattern ? std::regex_match(got[0], std::regex(want[0])) : want == got;
  if (!same)
    return item.kind == Item::Line ? "line " + std::to_string(pos + 1) + " differs: expected " +
                                         (item.pattern ? "a match for " : "") + shown(want[0]) + ", got " +
                                         shown(got[0])
                                   : "lines " + std::to_string(pos + 1) + "-" + std::to_string(pos + n) +
                                         " differ from the unordered block";
  // Timing is looked at only once the text fits, so a wrong line is reported as wrong and not as
  // early or late.
  if (!item.after && !item.within) return std::nullopt;
  if (pos == 0) return "line 1 has no line before it to measure a gap from";
  // Between the two lines arriving, never from the start of the program.
  const Clock::duration gap = readAt[pos] - readAt[pos - 1];
  const std::string came = "line " + std::to_string(pos + 1) + " came ";
  const std::string before = " s after line " + std::to_string(pos);
  // Both bounds are inclusive: a gap exactly equal to either one passes.
  if (item.after && gap < std::chrono::duration<double>(*item.after))
    return came + gapText(gap, false) + before + "; expected at least " + secondsText(*item.after) + " s";
  if (item.within && gap > std::chrono::duration<double>(*item.within))
    return came + gapText(gap, true) + before + "; expected at most " + secondsText(*item.within) + " s";
  return std::nullopt;
}

// The first line that remains names the file, and each later one is an expectation. Surrounding
// blanks are trimmed, and '#' lines are skipped anywhere in the section, not just under its
// header.
FileSection parseFileSection(const std::vector<std::string>& lines, const Substitutions& subst,
                             const std::string& section) {
  FileSection s;
  bool first = true;
  for (std::string line : lines) {
    // For a line of blanks only, find_first_not_of gives npos and the erase empties the line,
    // which is then skipped below.
    line.erase(0, line.find_first_not_of(" \t"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (line.empty() || line[0] == '#' || !forThisPlatform(line)) continue;
    line = subst(line);
    if (first) {
      s.file = line;
      first = false;
    } else {
      s.expectations.push_back(line);
    }
  }
  if (s.file.empty()) throw CaseError("the " + section + " section names no file");
  return s;
}

// Returns the expected lines as plain strings. One that followed @@match gets kMatchMark as its
// first character, which is how expectedLineMatches later tells a pattern from literal text.
std::vector<std::string> parseExpectedLines(const std::vector<std::string>& allLines, const Substitutions& subst,
                                            const std::string& section) {
  std::vector<std::string> out;
  bool match = false;
  for (std::string line : allLines) {
    if (!forThisPlatform(line)) continue;
    // A second @@match in a row does not enter here and falls through to the error below. Lines
    // dropped for another platform leave `match` set, so it applies to the next line kept.
    if (line == "@@match" && !match) {
      match = true;
      continue;
    }
    if (line.rfind("@@", 0) == 0)
      throw CaseError("the " + section + " section takes only @@match before a line: " + shown(line));
    std::string text = expandTabs(subst(line));
    if (match) {
      try {
        // Compiled only to find a bad pattern while the case is parsed, where the message can name
        // the section, instead of at the first comparison.
        std::regex check(text);
      } catch (const std::regex_error& e) {
        throw CaseError(section + ": @@match: not a regular expression: " + shown(text) + " (" + e.what() + ")");
      }
      text.insert(text.begin(), kMatchMark);
    }
    out.push_back(std::move(text));
    match = false;
  }
  if (match) throw CaseError(section + ": @@match at the end: no line follows it");
  return out;
}

bool expectedLineMatches(const std::string& expected, const std::string& actual) {
  // An empty expectation fits only an empty line; testing for it first keeps expected[0]
  // meaningful. Without the mark the comparison is exact.
  if (expected.empty() || expected[0] != kMatchMark) return expected == actual;
  return std::regex_match(actual, std::regex(expected.substr(1)));
}

// Returns nullopt for a case without stdout-unread, otherwise the settings with an optional time
// limit. Sections that contradict an unread standard output are refused, since their checks would
// have nothing to read.
std::optional<UnreadStdout> parseUnreadStdout(const CaseFile& c, bool jsonFromStdout) {
  const auto endsWithin = c.entries("ends-within");
  if (!c.has("stdout-unread")) {
    if (c.has("ends-within"))
      throw CaseError("ends-within bounds a program whose standard output is left unread: it needs stdout-unread");
    return std::nullopt;
  }
  if (const auto lines = c.entries("stdout-unread"); !lines.empty())
    throw CaseError("stdout-unread takes no lines, it is a flag: " + shown(lines[0]));
  if (c.has("stdout"))
    throw CaseError("stdout-unread leaves standard output unread: the case cannot have a stdout section");
  if (jsonFromStdout)
    throw CaseError("stdout-unread leaves standard output unread: json - cannot read the document from it");
  UnreadStdout unread;
  if (!c.has("ends-within")) return unread;
  if (endsWithin.size() != 1) throw CaseError("ends-within wants one line: the seconds the program may run");
  std::string text = endsWithin[0];
  text.erase(0, text.find_first_not_of(" \t"));
  text.erase(text.find_last_not_of(" \t\r") + 1);
  const double seconds = toSeconds(text, "ends-within " + text);
  // toSeconds accepts 0, so that value has to be refused here.
  if (seconds == 0) throw CaseError("ends-within 0: no program ends at its start");
  // The limit is held against 60 seconds when the case has no timeout section: "ends-within 60" is
  // then accepted and "ends-within 61" is refused. A limit equal to the timeout is allowed.
  int timeout = 60;
  if (const auto t = c.entries("timeout"); !t.empty()) timeout = toNumber(t[0], t[0]);
  if (seconds > timeout)
    throw CaseError("ends-within " + text + " is longer than the case timeout (" + std::to_string(timeout) +
                    " s), which ends the case first");
  unread.endsWithin = seconds;
  return unread;
}

}  // namespace vantor::e2e
