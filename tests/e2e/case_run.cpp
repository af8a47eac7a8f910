#include "case_run.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

namespace vantor::e2e {

using namespace std::chrono_literals;

namespace {

constexpr auto kReadyWait = 20s;    // simbox start-up
constexpr auto kSimboxGrace = 3s;
// wine now and then (about once in 3,600 runs) ends a program with status 1
// some 20 ms after its start, before the program ran, printing nothing.
constexpr auto kWineStartFailureWindow = 100ms;

}  // namespace

CaseRun::~CaseRun() {
  diag_.stop(SIGKILL, 0ms);
  endFifo();
  holder_.stop(SIGKILL, 0ms);
  simbox_.stop(SIGTERM, kSimboxGrace);
  if (root_.empty()) return;
  if (::testing::Test::HasFailure() || std::getenv("VANTOR_E2E_KEEP")) {
    std::cout << "[   kept   ] " << root_.string() << std::endl;
  } else {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

void CaseRun::run() {
  const CaseFile c = parseCase(readFile(file_));
  if (auto t = c.entries("timeout"); !t.empty()) timeout_ = toNumber(t[0], t[0]);
  deadline_ = Clock::now() + std::chrono::seconds(timeout_);

  char tmpl[] = "/tmp/vantor-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) throw CaseError("mkdtemp: " + std::string(std::strerror(errno)));
  root_ = tmpl;
  const fs::path work = root_ / "work", certDir = root_ / "no-certs";
  for (auto& d : {work, work / "logs", work / "config", certDir}) fs::create_directories(d);
  subst_.workdir = work.string();

  std::vector<std::string> env = baseEnvironment();
  if (c.has("scenario")) startSimbox(c, env);

  // `dirs`: folders made under the working directory before the program starts
  for (const auto& d : c.entries("dirs")) {
    const fs::path rel = fs::u8path(subst_(d));
    if (rel.is_absolute() || rel.lexically_normal().string().rfind("..", 0) == 0)
      throw CaseError("dirs: a folder under the working directory, not " + shown(d));
    fs::create_directories(work / rel);
  }

  if (c.has("config")) {
    std::string text;
    for (auto& l : c.lines("config")) text += subst_(l) + "\n";
    // `config-path`: the configuration somewhere else (the case hands the
    // program that path with --config).
    fs::path at = work / "config" / "config.json";
    if (c.has("config-path")) {
      const auto where = c.entries("config-path");
      if (where.size() != 1) throw CaseError("config-path wants one line: the path under the working directory");
      at = work / fs::u8path(subst_(where[0]));
      fs::create_directories(at.parent_path());
    }
    writeFile(at, text);
  }

  // Without a scenario there is no test CA: trust nothing.
  if (!subst_.ca) writeFile(root_ / "empty-ca.pem", "");
  setEnv(env, "SSL_CERT_FILE", subst_.ca.value_or((root_ / "empty-ca.pem").string()));
  setEnv(env, "SSL_CERT_DIR", certDir.string());
  for (auto& l : c.entries("env")) {
    std::string s = subst_(l);
    size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0) throw CaseError("env line without NAME=: " + shown(l));
    std::string value = s.substr(eq + 1);
    setEnv(env, s.substr(0, eq), value.empty() ? std::nullopt : std::optional(value));
  }

  expected_ = parseTranscript(c.lines("stdout"), subst_);
  if (const auto within = c.entries("exit-within"); !within.empty()) {
    if (within.size() != 1) throw CaseError("exit-within wants one line: seconds");
    exitWithin_ = toSeconds(within[0], "exit-within");
    if (*exitWithin_ <= 0 || *exitWithin_ > timeout_)
      throw CaseError("exit-within: more than 0 seconds and at most the timeout");
    if (c.has("stdout-unread")) throw CaseError("exit-within bounds a transcript's end: use ends-within with stdout-unread");
  }
  if (c.has("requests") && !c.has("scenario")) throw CaseError("a requests section needs a scenario");
  // Parsed before the run, so that a mistake in them shows at once.
  const auto requestBlocks = parseRequests(c.lines("requests"), subst_);
  const auto expectedStderr = parseExpectedLines(c.lines("stderr"), subst_, "stderr");
  std::optional<JsonSection> json;
  if (c.has("json")) json = parseJsonSection(c.lines("json"), subst_);
  stdoutIsJson_ = json && json->fromStdout();
  if (stdoutIsJson_ && c.has("stdout"))
    throw CaseError("json - takes standard output as the document: the case cannot have a stdout section");
  const std::optional<UnreadStdout> unread = parseUnreadStdout(c, stdoutIsJson_);
  std::optional<MetricsSection> metrics;
  if (c.has("metrics")) metrics = parseMetricsSection(c.lines("metrics"), subst_);
  std::optional<std::string> html;
  if (c.has("html")) {
    const auto lines = c.entries("html");
    if (lines.size() != 1) throw CaseError("html wants one line: the file under the working directory");
    html = subst_(lines[0]);
  }
  // the wine tests name the .exe in their environment (set by the build)
  const std::string program = envOr("VANTOR_DIAG_BIN", onWindows() ? envOr("VANTOR_WINE_EXE", "").c_str() : VANTOR_DIAG_BIN);
  if (program.empty()) throw CaseError("VANTOR_WINE_EXE is not set: which .exe should run under wine?");
  std::vector<std::string> argv = {program};
  for (std::string arg : c.entries("args"))
    if (forThisPlatform(arg)) argv.push_back(subst_(arg));
  if (std::string wrapper = envOr("VANTOR_DIAG_WRAPPER", onWindows() ? "wine" : ""); !wrapper.empty())
    argv.insert(argv.begin(), onPath(wrapper));
  // The thread count of a Windows program under wine is wine's, not the
  // program's: only the Linux program is held to a bound.
  const auto maxThreads = c.entries("max-threads");
  diag_.countThreads = !maxThreads.empty() && !onWindows();
  diag_.readOut = !unread;
  if (c.has("hold")) startHolder(c, work, env);
  if (c.has("fifo")) makeFifo(c, work);
  diag_.start(argv, env, work.string());
  if (fifo_) startFifoReader();
  if (onWindows()) checkWineStarted();

  if (!(unread ? awaitUnreadEnd(*unread) : matchTranscript())) return;
  endFifo();
  if (diag_.countThreads && diag_.peakThreads > toNumber(maxThreads[0], maxThreads[0]))
    ADD_FAILURE() << file_.filename().string() << ": the program ran " << diag_.peakThreads
                  << " threads at once, more than the " << maxThreads[0] << " allowed";
  checkExit(c.entries("exit"));
  if (c.has("stderr")) checkStderr(expectedStderr);
  std::vector<OutputFile> outputs;
  if (json) outputs.push_back(readOutput(json->file, true));
  if (metrics) outputs.push_back(readOutput(metrics->file, false));
  std::vector<OutputFile> checked = outputs;
  if (html) checked.push_back(readHtml(*html));
  checkLogs(c, work / "logs", checked);
  if (json) checkJson(*json, outputs.front());
  if (metrics) checkMetrics(*metrics, outputs.back());
  if (c.has("requests")) checkRequests(requestBlocks, file_, root_);
}

// `hold`: one line "PATH SECONDS" (whole seconds). Before the program starts, another
// program opens PATH (under the working directory; made when absent) the way
// a metrics agent or a virus scanner would, and lets go after SECONDS: under
// wine hold-file.exe (beside the .exe), which gives no delete sharing, so
// Windows refuses to rename over the file meanwhile; on Linux a shell that
// keeps it open (a rename over it still works there).
void CaseRun::startHolder(const CaseFile& c, const fs::path& work, const std::vector<std::string>& env) {
  const auto lines = c.entries("hold");
  const size_t space = lines.size() == 1 ? lines[0].find(' ') : std::string::npos;
  if (space == std::string::npos) throw CaseError("hold wants one line: PATH SECONDS");
  const std::string path = subst_(lines[0].substr(0, space));
  const std::string seconds = lines[0].substr(space + 1);
  const long s = toNumber(seconds, seconds);
  if (s <= 0 || s >= timeout_) throw CaseError("hold: SECONDS must be more than 0 and less than the timeout");
  std::vector<std::string> argv;
  if (onWindows()) {
    const std::string exe = (fs::path(envOr("VANTOR_WINE_EXE", "")).parent_path() / "hold-file.exe").string();
    argv = {onPath(envOr("VANTOR_DIAG_WRAPPER", "wine")), exe, path, std::to_string(s * 1000)};
  } else {
    argv = {"/bin/sh", "-c", ": >>\"$0\" && exec 3<>\"$0\" && echo held && exec sleep \"$1\"", path, seconds};
  }
  holder_.start(argv, env, work.string());
  // the program starts once the file is held
  while (holder_.lines.empty() && !holder_.checkExited() && Clock::now() < deadline_) holder_.pump(100ms);
  std::string said = holder_.lines.empty() ? "" : holder_.lines[0];
  if (!said.empty() && said.back() == '\r') said.pop_back();
  if (said != "held")
    throw CaseError("hold: the holder did not hold " + path + (holder_.err.empty() ? "" : ": " + holder_.err));
}

// Watches the first 100 ms of the program under wine. Lines read meanwhile
// keep the time they were read at, and no signal goes to a program under
// wine this early (transcript.cpp), so the case goes on as it would have.
void CaseRun::checkWineStarted() {
  const auto until = diag_.startedAt + kWineStartFailureWindow;
  while (Clock::now() < until && !diag_.checkExited() && diag_.out.empty() && diag_.err.empty())
    diag_.pump(std::min<Clock::duration>(until - Clock::now(), 10ms));
  if (!diag_.exited || diag_.exitedAt - diag_.startedAt > kWineStartFailureWindow) return;
  // everything it wrote is in once its pipes end
  for (auto end = Clock::now() + 1s; !((diag_.outEof || !diag_.readOut) && diag_.errEof) && Clock::now() < end;)
    diag_.pump(end - Clock::now());
  const bool silent = diag_.out.empty() && diag_.err.empty() && (diag_.readOut || diag_.unreadBytes() == 0);
  if (diag_.info.si_code == CLD_EXITED && diag_.info.si_status == 1 && silent)
    throw WineDidNotStart("wine did not start the program: it " + diag_.describeEnd() + " " +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             diag_.exitedAt - diag_.startedAt).count()) +
                          " ms after its start, having printed nothing");
}

// `fifo`: one line "PATH SECONDS" (a decimal part allowed). Before the
// program starts, the runner makes a FIFO at PATH (under the working
// directory) and opens it for reading with the smallest buffer the kernel
// gives (a page), so that a document longer than that blocks its writer.
// It reads nothing until SECONDS after the program's start, then reads to
// the end. Once the program has ended the FIFO is replaced by a regular file
// holding what was read, which the json and metrics sections read as usual.
void CaseRun::makeFifo(const CaseFile& c, const fs::path& work) {
  if (onWindows()) throw CaseError("fifo: a FIFO is a Linux case (list the case in wine-cannot-show.txt)");
  const auto lines = c.entries("fifo");
  const size_t space = lines.size() == 1 ? lines[0].find(' ') : std::string::npos;
  if (space == std::string::npos) throw CaseError("fifo wants one line: PATH SECONDS");
  fifo_ = std::make_unique<Fifo>();
  fifo_->path = work / fs::u8path(subst_(lines[0].substr(0, space)));
  fifo_->seconds = toSeconds(lines[0].substr(space + 1), "fifo");
  if (fifo_->seconds <= 0 || fifo_->seconds >= timeout_)
    throw CaseError("fifo: SECONDS must be more than 0 and less than the timeout");
  fs::create_directories(fifo_->path.parent_path());
  if (::mkfifo(fifo_->path.c_str(), 0600) != 0)
    throw CaseError("fifo: mkfifo " + fifo_->path.string() + ": " + std::strerror(errno));
  fifo_->fd = ::open(fifo_->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fifo_->fd < 0) throw CaseError("fifo: open " + fifo_->path.string() + ": " + std::strerror(errno));
  if (::fcntl(fifo_->fd, F_SETPIPE_SZ, 4096) < 0)
    throw CaseError("fifo: F_SETPIPE_SZ: " + std::string(std::strerror(errno)));
}

void CaseRun::startFifoReader() {
  Fifo& f = *fifo_;
  const auto from = diag_.startedAt + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(f.seconds));
  const auto until = deadline_;
  f.reader = std::thread([&f, from, until] {
    while (Clock::now() < from && !f.programEnded) std::this_thread::sleep_for(10ms);
    // To the end: a read of nothing with no writer is the end once the
    // program has ended (before, it may not have opened the FIFO yet).
    char buffer[4096];
    while (Clock::now() < until) {
      pollfd p{f.fd, POLLIN, 0};
      ::poll(&p, 1, 50);
      const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
      if (n > 0) {
        f.read.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (f.programEnded) break;
      if (n == 0) std::this_thread::sleep_for(10ms);  // no writer now: poll would not wait
    }
  });
}

void CaseRun::endFifo() {
  if (!fifo_) return;
  fifo_->programEnded = true;
  if (fifo_->reader.joinable()) fifo_->reader.join();
  if (fifo_->fd >= 0) ::close(fifo_->fd);
  fifo_->fd = -1;
  std::error_code ec;
  fs::remove(fifo_->path, ec);
  writeFile(fifo_->path, fifo_->read);
  fifo_.reset();
}

// Fills subst_ from simbox's ready line or throws. The scenario is written without substitutions,
// as the ports are not known yet. The lifetime passed on exceeds the case timeout by 30 seconds:
// 60 becomes 90.
void CaseRun::startSimbox(const CaseFile& c, const std::vector<std::string>& env) {
  std::string scenario;
  for (auto& l : c.lines("scenario")) scenario += l + "\n";
  writeFile(root_ / "scenario.json", scenario);
  fs::create_directories(root_ / "simbox");
  std::vector<std::string> argv = {envOr("VANTOR_SIMBOX_BIN", VANTOR_SIMBOX_BIN),
                                   "--scenario",
                                   (root_ / "scenario.json").string(),
                                   "--workdir",
                                   (root_ / "simbox").string(),
                                   "--lifetime",
                                   std::to_string(timeout_ + 30),
                                   "--requests-log",
                                   (root_ / "requests.log").string()};
  if (std::string caDir = envOr("VANTOR_E2E_CA_DIR", onWindows() ? envOr("VANTOR_WINE_CA_DIR", "").c_str() : ""); !caDir.empty()) {
    argv.push_back("--ca-dir");
    argv.push_back(caDir);
  }
  simbox_.start(argv, env, root_.string(), (root_ / "simbox.stderr").string());
  // The earlier limit wins: a case with a timeout of 5 seconds does not wait the full 20.
  const auto until = std::min(deadline_, Clock::now() + kReadyWait);
  while (simbox_.lines.empty() && !simbox_.outEof && Clock::now() < until)
    simbox_.pump(until - Clock::now());
  if (simbox_.lines.empty()) {
    // The output can close before the exit status is available. Up to a second is spent collecting
    // it, so that describeEnd() can tell how simbox ended; without an end of output the loop is
    // skipped.
    for (auto end = Clock::now() + 1s; simbox_.outEof && !simbox_.checkExited() && Clock::now() < end;)
      simbox_.pump(10ms);
    throw CaseError("vantor-simbox gave no ready line " +
                    (simbox_.outEof ? "(" + simbox_.describeEnd() + ")" : "in time") + "\n" +
                    simboxStderr());
  }
  try {
    auto ready = nlohmann::json::parse(simbox_.lines.front());
    // at() throws for a missing member and get() for a wrong type, so an incomplete ready line
    // ends in the CaseError below.
    for (auto& [name, port] : ready.at("ports").items()) subst_.ports[name] = port.get<int>();
    subst_.ca = ready.at("ca").get<std::string>();
    subst_.haveSimbox = true;
  } catch (const nlohmann::json::exception& e) {
    throw CaseError("bad ready line from vantor-simbox: " + shown(simbox_.lines.front()) + " (" + e.what() +
                    ")");
  }
}

std::string CaseRun::simboxStderr() {
  std::error_code ec;
  if (!fs::exists(root_ / "simbox.stderr", ec)) return "";
  std::string s = readFile(root_ / "simbox.stderr");
  if (s.size() > 4000) s = "..." + s.substr(s.size() - 4000);
  return s.empty() ? "" : "--- vantor-simbox stderr\n" + s;
}

// The end of the program's log: the error texts behind a failed line (the
// logs folder most cases configure, "logs").
std::string CaseRun::logTail() {
  std::error_code ec;
  std::string text;
  // With the error_code, a missing logs folder gives an empty loop instead of an exception, which
  // would hide the failure being reported.
  for (const auto& entry : fs::directory_iterator(root_ / "work" / "logs", ec))
    if (entry.is_regular_file(ec)) text += readFile(entry.path());
  if (text.empty()) return "";
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    // Clamping npos to the size keeps a last line without a newline: "a\nb" yields "a" and "b".
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::string tail;
  // The test avoids unsigned wrap-around on short logs: 20 lines start at index 8, 5 lines at 0.
  for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
  if (tail.size() > 4000) tail = "..." + tail.substr(tail.size() - 4000);
  return "--- log (the last lines)\n" + tail;
}

}  // namespace vantor::e2e
