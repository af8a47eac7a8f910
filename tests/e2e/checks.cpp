// What is checked once the program has ended: its exit status, standard
// error, the log lines it wrote or must not have written, that no credential
// and no raw control character reached the terminal or the logs, and that no
// credential reached the files of the json and metrics sections.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <utility>

#include "case_run.h"

namespace vantor::e2e {

namespace {

// Every case checks the credentials it hands out, whether or not it lists
// them: the configured secret key, and every token and session id the
// peers answer with. Values too short to hide by value (the program hides
// them only where they stand as the credential) are left out.
constexpr std::size_t kMinCredentialLength = 8;
std::vector<std::string> credentialsOf(const CaseFile& c) {
  std::vector<std::string> out;
  auto keep = [&](const nlohmann::json& v) {
    if (v.is_string() && v.get<std::string>().size() >= kMinCredentialLength) out.push_back(v.get<std::string>());
  };
  std::string config, scenario;
  for (auto& l : c.lines("config")) config += l + "\n";
  for (auto& l : c.lines("scenario")) scenario += l + "\n";
  auto cfg = nlohmann::json::parse(config, nullptr, false);
  if (cfg.is_object())
    for (auto& [k, v] : cfg.items()) {
      std::string key = k;
      for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (key == "secretkey") keep(v);
    }
  auto sc = nlohmann::json::parse(scenario, nullptr, false);
  std::vector<const nlohmann::json*> todo;
  if (!sc.is_discarded()) todo.push_back(&sc);
  for (size_t guard = 0; !todo.empty() && guard < 100000; ++guard) {
    const nlohmann::json* j = todo.back();
    todo.pop_back();
    if (j->is_object()) {
      for (auto& [k, v] : j->items()) {
        if (k == "token" || k == "session_id") keep(v);
        todo.push_back(&v);
      }
    } else if (j->is_array()) {
      for (auto& v : *j) todo.push_back(&v);
    }
  }
  return out;
}

std::string logListing(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string s;
  for (auto& [name, content] : files) {
    s += "\n--- logs/" + name + "\n";
    s += content.size() > 4000 ? "..." + content.substr(content.size() - 4000) : content;
  }
  return files.empty() ? "\n(no log files)" : s;
}

}  // namespace

void CaseRun::checkExit(const std::vector<std::string>& lines) {
  // the first line for this platform ("@@linux 0", "@@windows 3")
  std::string want = "0";
  for (std::string line : lines)
    if (forThisPlatform(line)) {
      want = line;
      break;
    }
  std::string wantText;
  if (want.rfind("signal ", 0) == 0) {
    bool killed = diag_.info.si_code == CLD_KILLED || diag_.info.si_code == CLD_DUMPED;
    // A Windows program ends on a Ctrl+C it does not wait for with
    // STATUS_CONTROL_C_EXIT (0xC000013A), which reaches us cut to a byte.
    // (Left to wine's default handling it would end with status 0, after
    // running every DLL's detach code.)
    const bool windowsCtrlC = onWindows() && want == "signal INT" && diag_.info.si_code == CLD_EXITED &&
                              diag_.info.si_status == (0xC000013A & 0xff);
    if (!windowsCtrlC && (!killed || diag_.info.si_status != signalNumber(want.substr(7)))) wantText = want;
  } else {
    int code = toNumber(want, want);
    if (diag_.info.si_code != CLD_EXITED || diag_.info.si_status != code) wantText = "exit " + want;
  }
  if (!wantText.empty())
    ADD_FAILURE_AT(file_.c_str(), 1) << file_.filename().string() << ": expected " << wantText
                                     << ", but the program " << diag_.describeEnd() << stderrNote();
}

std::string CaseRun::stderrNote() const { return diag_.err.empty() ? "" : "\n--- stderr\n" + diag_.err; }

// Standard error once the program has ended, line for line (a Windows
// program's line ends may carry a carriage return).
void CaseRun::checkStderr(const std::vector<std::string>& expected) {
  std::vector<std::string> actual = splitLines(diag_.err);
  if (onWindows())
    for (auto& l : actual)
      if (!l.empty() && l.back() == '\r') l.pop_back();
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expectedLineMatches(expected[at], actual[at])) ++at;
  if (at == expected.size() && at == actual.size()) return;
  std::ostringstream m;
  m << file_.filename().string() << ": standard error: ";
  if (at < expected.size() && at < actual.size())
    m << "line " << at + 1 << " differs: expected "
      << (expected[at][0] == kMatchMark ? "a match of " + shown(expected[at].substr(1)) : shown(expected[at]))
      << ", got " << shown(actual[at]);
  else if (at < expected.size())
    m << "it ended early (line " << at + 1 << " missing)";
  else
    m << "unexpected output after the last expected line";
  auto listing = [&](const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i)
      m << (i == at ? ">" : " ") << std::setw(5) << i + 1 << "  "
        << (!lines[i].empty() && lines[i][0] == kMatchMark ? "@@match " + printable(lines[i].substr(1))
                                                           : printable(lines[i]))
        << "\n";
    if (at >= lines.size()) m << ">       (end)\n";
  };
  m << "\n--- expected\n";
  listing(expected);
  m << "--- actual\n";
  listing(actual);
  ADD_FAILURE_AT(file_.c_str(), 1) << m.str();
}

void CaseRun::checkLogs(const CaseFile& c, const fs::path& logs, const std::vector<OutputFile>& outputs) {
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  for (auto& e : fs::recursive_directory_iterator(logs))
    if (e.is_regular_file()) files.emplace_back(fs::relative(e.path(), logs).string(), readFile(e.path()));

  auto logRegex = [&](const std::string& text) {
    try {
      return std::regex(text, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      throw CaseError("bad regular expression " + shown(text) + ": " + e.what());
    }
  };
  auto firstMatch = [&](const std::regex& re) -> std::optional<std::string> {
    for (auto& [name, content] : files)
      for (auto& l : splitLines(content))
        if (std::regex_search(l, re)) return name + ": " + l;
    return std::nullopt;
  };
  for (auto& pattern : c.entries("log")) {
    std::string p = pattern;
    if (!forThisPlatform(p)) continue;
    p = subst_(p);
    if (!firstMatch(logRegex(p)))
      ADD_FAILURE_AT(file_.c_str(), 1) << "no log line matches " << shown(p) << logListing(files);
  }
  for (auto& pattern : c.entries("log-absent")) {
    std::string p = pattern;
    if (!forThisPlatform(p)) continue;
    p = subst_(p);
    if (auto hit = firstMatch(logRegex(p)))
      ADD_FAILURE_AT(file_.c_str(), 1) << "a log line matches " << shown(p) << ": " << printable(*hit);
  }
  // Whatever a peer sent, the program writes no control character of its
  // own making: only tabs and its line ends reach the terminal and the log.
  {
    std::vector<std::pair<std::string, const std::string*>> places = {{"the transcript", &diag_.out}};
    for (auto& [name, content] : files) places.emplace_back("logs/" + name, &content);
    for (auto& [where, content] : places)
      if (auto at = rawControlAt(*content))
        ADD_FAILURE_AT(file_.c_str(), 1) << where << " holds a raw control character at byte " << *at << ": "
                                         << shown(content->substr(*at >= 40 ? *at - 40 : 0, 80));
  }
  std::vector<std::string> absent;
  for (auto& raw : c.entries("absent")) absent.push_back(subst_(raw));
  for (auto& secret : credentialsOf(c)) absent.push_back(secret);
  for (auto& text : absent) {
    std::vector<std::pair<std::string, const std::string*>> places = {{"the transcript", &diag_.out},
                                                                      {"standard error", &diag_.err}};
    for (auto& [name, content] : files) places.emplace_back("logs/" + name, &content);
    for (auto& f : outputs)
      if (f.text && f.name != "-") places.emplace_back(f.where(), &*f.text);  // standard output: the transcript
    for (auto& [where, content] : places)
      if (content->find(text) != std::string::npos)
        ADD_FAILURE_AT(file_.c_str(), 1) << shown(text) << " appears in " << where;
    // The json and metrics documents also with their escapes undone: a JSON
    // "\u0073" or "\/" spells the credential without its bytes in the file.
    for (auto& f : outputs) {
      const bool inBytes = f.text && f.text->find(text) != std::string::npos;
      const auto hit = std::find_if(f.decoded.begin(), f.decoded.end(),
                                    [&](const std::string& v) { return v.find(text) != std::string::npos; });
      if (!inBytes && hit != f.decoded.end())
        ADD_FAILURE_AT(file_.c_str(), 1) << shown(text) << " appears in " << f.where() << ", escaped, as "
                                         << shown(*hit);
    }
  }
}

}  // namespace vantor::e2e
