// The files a case's json and metrics sections name (for "json -", standard
// output), read once the program has ended and checked against the case.
#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>
#include <sstream>

#include "case_run.h"

namespace vantor::e2e {

namespace {

// Limits for failure messages only; the checks themselves work on the whole text.
constexpr size_t kShownChars = 4000;
constexpr size_t kShownSamples = 300;

// Non-empty results end with a line feed, so the next heading of a message starts on its own line.
// A text of 4100 bytes gives its first 4000 and "(100 more bytes)".
std::string shortened(const std::string& text) {
  if (text.size() <= kShownChars) return text + (text.empty() || text.back() == '\n' ? "" : "\n");
  return text.substr(0, kShownChars) + "\n... (" + std::to_string(text.size() - kShownChars) + " more bytes)\n";
}

// A text that may hold anything, one line per line, control characters made visible.
std::string listed(const std::string& text) {
  // Split before printable(), which would turn the line feeds into `\x0a`. The cut comes last, so
  // the bytes counted are those of the escaped text.
  std::string out;
  for (const auto& l : splitLines(text)) out += printable(l) + "\n";
  return shortened(out);
}

// Prometheus's own reader and linter over a metrics file: nothing when it
// takes the file without a word, else what it said. Without promtool (Debian's
// prometheus, which scripts/setup installs) the check is left out, said once.
std::optional<std::string> promtoolComplaint(const fs::path& file) {
  static const char* const kPromtool = "/usr/bin/promtool";
  if (access(kPromtool, X_OK) != 0) {
    static bool said = false;
    if (!said) std::cerr << "[ note     ] no " << kPromtool << ": metrics files are not checked by promtool here\n";
    said = true;
    return std::nullopt;
  }
  Child promtool;
  // The shell is there for the input redirection. Both paths go in as `$0` and `$1`, so they need
  // no quoting, and `exec` puts promtool in the shell's place, so the status seen is its own.
  promtool.start({"/bin/sh", "-c", "exec \"$0\" check metrics < \"$1\"", kPromtool, file.string()}, baseEnvironment(),
                 file.parent_path().string());
  // The end of the process is not enough: output may still wait in the pipes, so both have to
  // reach their end too, within 30 s in all.
  for (auto until = Clock::now() + std::chrono::seconds(30);
       !(promtool.checkExited() && promtool.outEof && promtool.errEof) && Clock::now() < until;)
    promtool.pump(until - Clock::now());
  if (!promtool.exited) return "promtool did not end within 30 s";
  // si_status is an exit status only with CLD_EXITED; after a signal it holds the signal number.
  const bool clean = promtool.info.si_code == CLD_EXITED && promtool.info.si_status == 0;
  // Lint remarks count as well: any output is a complaint, even with exit status 0.
  if (clean && promtool.out.empty() && promtool.err.empty()) return std::nullopt;
  return "promtool check metrics " + promtool.describeEnd() + ":\n" + promtool.out + promtool.err;
}

// Every string of the document, member names included.
std::vector<std::string> stringsOf(const nlohmann::json& doc) {
  // An explicit stack replaces recursion, so deep nesting does not use up the call stack. The
  // pointers refer into `doc`, and the strings come out in no document order.
  std::vector<std::string> out;
  std::vector<const nlohmann::json*> todo = {&doc};
  while (!todo.empty()) {
    const nlohmann::json* j = todo.back();
    todo.pop_back();
    if (j->is_string()) out.push_back(j->get<std::string>());
    if (j->is_object())
      for (auto& [k, v] : j->items()) {
        out.push_back(k);
        todo.push_back(&v);
      }
    if (j->is_array())
      for (auto& v : *j) todo.push_back(&v);
  }
  return out;
}

}  // namespace

// Reports nothing itself: a missing file leaves `text` without a value, and checkJson() and
// checkMetrics() turn that into a failure.
OutputFile CaseRun::readOutput(const std::string& name, bool json) {
  OutputFile f;
  f.name = name;
  if (name == "-") {
    f.text = diag_.out;
  } else {
    f.path = root_ / "work" / name;
    std::error_code ec;
    // With the error code a missing path gives false instead of an exception; a directory is
    // refused the same way.
    if (fs::is_regular_file(f.path, ec)) f.text = readFile(f.path);
  }
  if (!f.text) return f;
  if (json) {
    // Parses without exceptions. Text that is not JSON adds no decoded strings here, and
    // checkJson() reports it.
    const auto doc = nlohmann::json::parse(*f.text, nullptr, false);
    if (!doc.is_discarded()) f.decoded = stringsOf(doc);
  } else {
    // Label values are taken unescaped, and only from lines that parsed.
    for (const auto& s : parseExposition(*f.text).samples)
      for (const auto& [label, value] : s.labels) f.decoded.push_back(value);
  }
  return f;
}

// The page an html section names: it must be there; with VANTOR_E2E_HTML_DIR
// set it is copied there as CASE.html, for the browser tests to open.
OutputFile CaseRun::readHtml(const std::string& name) {
  OutputFile f;
  f.name = name;
  f.path = root_ / "work" / name;
  std::error_code ec;
  if (fs::is_regular_file(f.path, ec)) f.text = readFile(f.path);
  if (!f.text) {
    ADD_FAILURE_AT(file_.c_str(), 1) << file_.filename().string() << ": html: " << name
                                     << ": the program wrote no such file";
    return f;
  }
  // envOr() treats an empty variable like an unset one, so neither causes a copy. A directory that
  // cannot be written to makes writeFile() throw CaseError.
  if (const std::string dir = envOr("VANTOR_E2E_HTML_DIR", ""); !dir.empty())
    writeFile(fs::path(dir) / (file_.stem().string() + ".html"), *f.text);
  return f;
}

// A missing or unparsable document ends the check at once. After that, schema errors and failed
// expectations are gathered into one failure, so a single run shows both.
void CaseRun::checkJson(const JsonSection& section, const OutputFile& f) {
  const std::string head = file_.filename().string() + ": json: " + f.where();
  if (!f.text) {
    ADD_FAILURE_AT(file_.c_str(), 1) << head << ": the program wrote no such file";
    return;
  }
  nlohmann::json doc;
  try {
    doc = parseDocument(*f.text);
  } catch (const CaseError& e) {
    ADD_FAILURE_AT(file_.c_str(), 1) << head << " is not one JSON document: " << e.what() << "\n--- "
                                     << f.where() << "\n"
                                     << listed(*f.text);
    return;
  }
  std::ostringstream m;
  // The validator reads a file: standard output is written to one.
  fs::path document = f.path;
  // The assignment inside the call also points `document` at the new file, which lies beside
  // `work`, not in it.
  if (f.name == "-") writeFile(document = root_ / "stdout.json", *f.text);
  const fs::path schema = fs::path(VANTOR_SOURCE_DIR) / "schema" / "report.schema.json";
  try {
    if (auto errors = schemaErrors(schema, document))
      m << "--- not valid against schema/report.schema.json\n" << *errors;
  } catch (const CaseError& e) {
    // A validation that cannot run fails the case too, but the expectations are still checked.
    m << "--- the schema validation could not run: " << e.what() << "\n";
  }
  std::string mismatches;
  for (const auto& e : section.expectations)
    if (auto why = jsonMismatch(e, doc)) mismatches += *why + "\n";
  if (!mismatches.empty()) m << "--- expectations that do not hold\n" << mismatches;
  if (m.str().empty()) return;
  ADD_FAILURE_AT(file_.c_str(), 1) << head << "\n"
                                   << m.str() << "--- " << f.where() << "\n"
                                   << shortened(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
                                   << "--- working directory kept: " << root_.string();
}

// Errors of the strict parser end the check, since expectations would be tested against an
// incomplete list of samples. A complaint from promtool is a failure of its own and does not stop
// the expectations.
void CaseRun::checkMetrics(const MetricsSection& section, const OutputFile& f) {
  const std::string head = file_.filename().string() + ": metrics: " + f.where();
  if (!f.text) {
    ADD_FAILURE_AT(file_.c_str(), 1) << head << ": the program wrote no such file";
    return;
  }
  const Exposition x = parseExposition(*f.text);
  if (!x.errors.empty()) {
    std::string errors;
    for (const auto& e : x.errors) errors += e + "\n";
    ADD_FAILURE_AT(file_.c_str(), 1) << head << " is not a valid exposition\n"
                                     << errors << "--- " << f.where() << "\n"
                                     << listed(*f.text);
    return;
  }
  if (auto complaint = promtoolComplaint(f.path))
    ADD_FAILURE_AT(file_.c_str(), 1) << head << ": " << *complaint << "--- working directory kept: " << root_.string();
  std::string failed;
  for (const auto& e : section.expectations)
    if (!holds(e, x.samples)) failed += printable(e.text) + "\n";
  if (failed.empty()) return;
  std::string samples;
  // With 350 samples the message lists 300 and then "(50 more)". The number before each sample is
  // its line in the file.
  for (size_t i = 0; i < x.samples.size() && i < kShownSamples; ++i)
    samples += std::to_string(x.samples[i].line) + ": " + printable(sampleText(x.samples[i])) + "\n";
  if (x.samples.size() > kShownSamples) samples += "(" + std::to_string(x.samples.size() - kShownSamples) + " more)\n";
  if (x.samples.empty()) samples = "(none)\n";
  ADD_FAILURE_AT(file_.c_str(), 1) << head << ": expectations that do not hold\n"
                                   << failed << "--- the samples (line: sample)\n"
                                   << samples << "--- working directory kept: " << root_.string();
}

}  // namespace vantor::e2e
