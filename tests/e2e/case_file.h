#pragma once
// A case file: its sections, the ${...} substitutions and the expected
// transcript of the "stdout" section.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common.h"

namespace vantor::e2e {

struct CaseFile {
  std::map<std::string, std::vector<std::string>> sections;

  bool has(const std::string& name) const { return sections.count(name) != 0; }
  std::vector<std::string> lines(const std::string& name) const {
    auto it = sections.find(name);
    return it == sections.end() ? std::vector<std::string>{} : it->second;
  }
  // The section without blank lines (for the sections that list things).
  std::vector<std::string> entries(const std::string& name) const {
    std::vector<std::string> out;
    for (auto& l : lines(name))
      if (l.find_first_not_of(" \t\r") != std::string::npos) out.push_back(l);
    return out;
  }
};

CaseFile parseCase(const std::string& text);

// A number >= 0 written as `text`; `context` names it in the error.
int toNumber(const std::string& text, const std::string& context);
// SIGINT and the like from "INT" or "SIGINT".
int signalNumber(std::string name);
// Seconds >= 0 written as `text`: digits with an optional decimal part
// ("3", "0.5"); `context` names them in the error.
double toSeconds(const std::string& text, const std::string& context);
// Seconds as the messages show them: "3", "0.5".
std::string secondsText(double seconds);

// Replaces ${host}, ${workdir}, ${ca} and ${port:NAME}; other ${...} stay as they are.
// Now plus `days` days (a decimal part allowed, negative for the past), in
// whole seconds since the epoch: ${days:N}. Anything else throws CaseError.
long long unixDaysAhead(const std::string& days);

struct Substitutions {
  std::string workdir;
  std::optional<std::string> ca;
  std::map<std::string, int> ports;
  bool haveSimbox = false;
  std::string operator()(const std::string& in) const;
};

// One step of the expected transcript.
struct Item {
  enum Kind { Line, Unordered, Signal, Trace };
  explicit Item(Kind k) : kind(k) {}
  Kind kind;
  std::vector<std::string> lines;  // one for Line, N for Unordered
  bool pattern = false;            // Line: lines[0] is a regular expression the line must match whole
  int sig = 0;
  bool now = false;
  std::string directive;  // as written, for messages
  // Line: the seconds at least (@@after) and at most (@@within) between the
  // line before it and this one arriving.
  std::optional<double> after, within;
};

std::vector<Item> parseTranscript(const std::vector<std::string>& allLines, const Substitutions& subst);

// Whether the output lines from `pos` on are the Line or Unordered step
// `item`: its text, and for a line with bounds its gap to the line before
// it. `readAt` holds when each line was read; at least item.lines.size()
// lines from `pos` on are there. Nothing when they are, else why not.
std::optional<std::string> stepMismatch(const Item& item, const std::vector<std::string>& lines,
                                        const std::vector<Clock::time_point>& readAt, size_t pos);

// Lines compared one for one (the "stderr" section): "@@linux " /
// "@@windows " marks, substitutions and \t as in the transcript, and only
// the @@match directive.
// A section that names an output file on its first line and lists
// expectations after it (json, metrics): blanks trimmed, blank lines,
// "#" comments and lines for the other platform skipped, substitutions
// applied. Throws when no file is named.
struct FileSection {
  std::string file;
  std::vector<std::string> expectations;
};
FileSection parseFileSection(const std::vector<std::string>& lines, const Substitutions& subst,
                             const std::string& section);

// A line after "@@match" is a regular expression the actual line must
// match whole: it comes back marked (kMatchMark in front), which
// expectedLineMatches reads.
std::vector<std::string> parseExpectedLines(const std::vector<std::string>& allLines, const Substitutions& subst,
                                            const std::string& section);
inline constexpr char kMatchMark = '\x01';  // never in a line: the program shows control characters escaped
bool expectedLineMatches(const std::string& expected, const std::string& actual);

// "stdout-unread" (a flag) and "ends-within" (seconds): the program's
// standard output is a pipe nobody reads while it runs, as a console nobody
// looks at, and the program must end by itself, within `endsWithin` seconds
// of its start when the case gives them.
struct UnreadStdout {
  std::optional<double> endsWithin;
};

// Nothing for a case without stdout-unread. Throws when stdout-unread has
// lines, when the case also compares standard output (a stdout section, or
// a json section that reads it: `jsonFromStdout`), when ends-within comes
// without stdout-unread, is not one number of seconds, is 0 (no program
// ends at its start) or outlasts the case timeout.
std::optional<UnreadStdout> parseUnreadStdout(const CaseFile& c, bool jsonFromStdout);

}  // namespace vantor::e2e
