/*
 * Turns the argument list into either an Options value to run with, or a text and an exit status
 * to end with. CLI11 parses into the Options and into a few locals; what it does not check itself
 * (two outputs on standard output, an empty log folder, stray words) is checked after the parse.
 * Such a local is copied into its optional field only when its option was given, so an empty field
 * means the command line did not name it. Nothing is printed here: texts go back in the
 * ParseResult.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <vector>
#include <exception>

#ifndef VANTOR_VERSION
// Used when the build defines no version; --version and version() both take it from here.
#define VANTOR_VERSION "0.0.0"
#endif

namespace vantor::app {

namespace {

// Second line of the messages that end with status 3.
constexpr const char* kUsage = "Usage: vantor-diag [OPTIONS]";

// Printed below the option list by --help. The statuses and the 50 s are repeated here as prose,
// so a change to finish() or kPluginTimeoutSeconds has to be made here too.
constexpr const char* kFooter = R"(Exit status (with --no-wait, --plugin or --timeout; without them the report
stays on screen until Ctrl+C and the status is 0):
  0  every check passed
  2  at least one check failed (a box that is down or offline included)
  3  the run could not be made: configuration unreadable or unusable, a
     failure raised, a bad option, a --box code not in the box list, an
     output file that could not be written, or nothing to check

Examples:
  vantor-diag
      the report on screen, as always (ends with Ctrl+C)
  vantor-diag --config /etc/vantor/box-07.json
      another configuration file
  vantor-diag --no-wait --why
      end with the checks; the reason under each failed line
  vantor-diag --no-wait --json report.json
      the run as one JSON document as well
  vantor-diag --no-wait --json - | jq .summary
      the JSON on standard output, the report on standard error
  vantor-diag --no-wait --metrics /var/lib/prometheus/node-exporter/vantor.prom
      results for node_exporter's textfile collector (Debian's folder)
  vantor-diag --no-wait --html report.html
      a page to look at or to send: a cluster's boxes as tiles
  vantor-diag --plugin
      one status line for a monitoring system, at most 50 s
      (--timeout sets another bound)
  vantor-diag --no-wait --box BOX-01 --box BOX-07 --jobs 2
      only two boxes of a cluster, both at once)";

// NAME=VALUE for a label of the metrics: a Prometheus label name that is
// not one the program sets itself.
CLI::Validator metricLabelPair() {
  // A CLI11 validator accepts by returning an empty string; other text is the error shown.
  return CLI::Validator(
      [](std::string& pair) -> std::string {
        // The first '=' splits the pair, so a value may hold more of them, or be empty: "site=a=b"
        // has the name "site", and "site=" passes.
        const auto eq = pair.find('=');
        if (eq == std::string::npos) return "not NAME=VALUE: " + pair;
        const std::string name = pair.substr(0, eq);
        // Names starting with "__" are reserved by Prometheus for internal use. "1site" and
        // "__site" are refused, "_site" passes.
        bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9') && name.rfind("__", 0) != 0;
        for (char ch : name)
          ok = ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_');
        if (!ok) return "not a label name: " + name;
        // The comparison is exact, so "box" is refused and "Box" passes. Prometheus itself
        // attaches instance and job to what it scrapes.
        for (const char* taken : {"vantor", "box", "section", "label", "target", "index", "kind", "verdict", "version",
                                  "instance", "job"})
          if (name == taken) return "a label the program sets itself: " + name;
        return "";
      },
      "NAME=VALUE");
}

// A number of seconds above zero ("2", "0.5"); the error names the value.
CLI::Validator positiveSeconds() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double v = 0;
        // How many characters stod consumed. It stops at the first one that does not fit, so "2s"
        // gives 1 against a size of 2 and is refused below.
        std::size_t used = 0;
        try {
          v = std::stod(text, &used);
        } catch (const std::exception&) {
          // No number at all, or one out of range, makes stod throw; 0 sends both to the same
          // message.
          used = 0;
        }
        // stod also reads "inf" and "nan". They must be caught here, since a NaN would pass the v
        // <= 0 test that follows.
        if (used == 0 || used != text.size() || !std::isfinite(v)) return "not a number of seconds: " + text;
        if (v <= 0) return "must be more than 0 seconds, not " + text;
        return "";
      },
      "", "seconds");
}

}  // namespace

const char* version() { return VANTOR_VERSION; }

// The order of the steps decides which message wins: a parse error, then a clash over standard
// output, then an empty log folder.
ParseResult parseOptions(const std::vector<std::string>& args) {
  Options o;
  std::string json, metrics, html;
  // The zeros of timeout and jobs never reach Options: each is copied only if its option was
  // given, and then its validator has passed it.
  double timeout = 0;
  std::size_t jobs = 0;
  CLI::App app{"Checks a media-server box, or a cluster of boxes, and reports every item.", "vantor-diag"};
  app.set_version_flag("--version", std::string("vantor-diag ") + VANTOR_VERSION);
  app.footer(kFooter);
  app.add_option("--config", o.configPath, "read FILE instead of ./config/config.json")->type_name("FILE");
  // The App owns its option objects; the pointers kept here are asked for count() after the parse
  // and are valid as long as app is.
  auto* jsonOpt = app.add_option("--json", json,
                                 "when the checks end, write the run as one JSON document to FILE (\"-\": standard "
                                 "output, the report then goes to standard error)")
                      ->type_name("FILE");
  auto* metricsOpt =
      app.add_option("--metrics", metrics, "when the checks end, write the results to FILE in the Prometheus text format")
          ->type_name("FILE");
  auto* htmlOpt =
      app.add_option("--html", html, "when the checks end, write the run as one self-contained HTML page to FILE")
          ->type_name("FILE");
  app.add_flag("--no-wait", o.noWait, "end when the checks end, with exit status 0, 2 or 3 (below)");
  app.add_flag("--plugin", o.plugin,
               "print only a monitoring-plugin status line and one line per failed check (implies --no-wait; "
               "without --timeout the run is bounded at 50 s)");
  app.add_flag("--why", o.why, "under each failed report line, the kind of failure and its detail");
  auto* timeoutOpt = app.add_option("--timeout", timeout,
                                    "a bound for the whole run: checks still running then are stopped and fail "
                                    "(implies --no-wait)")
                         ->type_name("SECONDS")
                         ->check(positiveSeconds());
  // Each --box takes exactly one value and repeats add up. In "--box A B" the B is therefore a
  // leftover word and not a second box.
  app.add_option("--box", o.boxes, "cluster mode: check only this box (repeatable); the box list is still shown")
      ->type_name("CODE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // The help names each value once (a validator would add its own words).
  CLI::Validator labelPair = metricLabelPair();
  labelPair.description("");
  CLI::Validator jobsRange = CLI::Range(1, 256);
  jobsRange.description("");
  std::vector<std::string> metricLabels;
  app.add_option("--metrics-label", metricLabels,
                 "a label NAME=VALUE on every series of --metrics (repeatable), e.g. site=north")
      ->type_name("NAME=VALUE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(labelPair);
  auto* jobsOpt = app.add_option("--jobs", jobs, "cluster mode: how many boxes are checked at once (1 to 256, default 16)")
                      ->type_name("N")
                      ->check(jobsRange);
  std::string logDir;
  auto* logDirOpt = app.add_option("--log-dir", logDir,
                                   "write the daily log into DIR instead of the configuration's LogPath (DIR must "
                                   "exist)")
                        ->type_name("DIR");
  app.add_flag("--summary-line", o.summaryLine,
               "once the checks end, one status line on standard error (the --plugin status line, e.g. for a "
               "journal)");

  // A bare word (a file dropped onto the program, say) is not an option:
  // it is ignored with a notice. An unknown option stays an error.
  app.allow_extras();

  // The pointers refer into args, which outlives the parse. There is no closing null pointer, as
  // the count is passed along.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  ParseResult result;
  std::vector<std::string> ignored;
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    std::vector<std::string> unknown;
    // What CLI11 could not place is sorted by its first character: "notes.txt" is ignored, "--foo"
    // is unknown.
    for (const auto& extra : app.remaining()) (!extra.empty() && extra[0] == '-' ? unknown : ignored).push_back(extra);
    // Thrown inside the try, so an unknown option ends in the ParseError handler below like other
    // bad input.
    if (!unknown.empty()) throw CLI::ExtrasError(unknown);
  } catch (const CLI::CallForHelp&) {
    // Help and version requests are exceptions derived from ParseError, so their handlers must
    // stand before the general one. The exit status stays 0.
    result.out = app.help();
    return result;
  } catch (const CLI::CallForVersion& v) {
    result.out = std::string(v.what()) + "\n";
    return result;
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    // Keeps the message on one line, with the usage line after it.
    for (char& ch : what)
      if (ch == '\n' || ch == '\r') ch = ' ';
    result.exitStatus = 3;
    result.err = "vantor-diag: " + what + "\n" + kUsage + " (--help shows every option)\n";
    return result;
  }
  // Standard output carries one thing at a time.
  std::vector<std::string> onStdout;
  if (jsonOpt->count() && json == "-") onStdout.push_back("--json -");
  if (metricsOpt->count() && metrics == "-") onStdout.push_back("--metrics -");
  if (htmlOpt->count() && html == "-") onStdout.push_back("--html -");
  if (o.plugin) onStdout.push_back("--plugin");
  // Only the first two are named, in the order above: "--json -", "--metrics -" and --plugin
  // together report the first two.
  if (onStdout.size() > 1) {
    result.exitStatus = 3;
    result.err = "vantor-diag: " + onStdout[0] + " and " + onStdout[1] + " both write to standard output\n" + kUsage +
                 " (--help shows every option)\n";
    return result;
  }
  if (jsonOpt->count()) o.jsonPath = json;
  if (metricsOpt->count()) o.metricsPath = metrics;
  if (htmlOpt->count()) o.htmlPath = html;
  if (timeoutOpt->count()) o.timeoutSeconds = timeout;
  if (jobsOpt->count()) o.jobs = jobs;
  if (logDirOpt->count()) {
    // A logDir that is set replaces the configuration's LogPath even when empty, so an empty name
    // ends the parse here.
    if (logDir.empty()) {
      result.exitStatus = 3;
      result.err = std::string("vantor-diag: --log-dir: an empty folder name\n") + kUsage + " (--help shows every option)\n";
      return result;
    }
    o.logDir = logDir;
  }
  for (const auto& pair : metricLabels) {
    // The validator has made sure of the '='; without one, eq + 1 would wrap to 0 and the whole
    // text would become the value.
    const auto eq = pair.find('=');
    o.metricLabels.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  if (!ignored.empty()) {
    std::string list;
    for (const auto& word : ignored) {
      list += list.empty() ? "\"" : " \"";
      // The bytes are taken as unsigned: where char is signed, the bytes of a UTF-8 letter would
      // be negative and turn into '?' with the control characters.
      for (unsigned char ch : word) list += ch < 0x20 || ch == 0x7f ? '?' : static_cast<char>(ch);
      list += '"';
    }
    result.err = "vantor-diag: ignoring " + list + ": the program takes options only\n";
  }
  // Set last, so each earlier return leaves options empty, which tells the caller to end.
  result.options = std::move(o);
  return result;
}

}  // namespace vantor::app
