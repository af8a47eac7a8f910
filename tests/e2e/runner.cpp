// End-to-end runner: every tests/e2e/cases/*.case file is one GoogleTest test.
// The real vantor-diag runs in a fresh temporary directory, against a real
// vantor-simbox on 127.0.0.1 when the case has a scenario, and its whole
// console transcript is compared with the case. The file format is described
// in README.md next to this file.
//
// Environment overrides (handy when working on the runner itself):
//   VANTOR_DIAG_BIN, VANTOR_SIMBOX_BIN  programs to run instead of the built ones
//   VANTOR_E2E_CASES                    directory holding the *.case files
//   VANTOR_E2E_KEEP=1                   keep the temporary directory of passing cases too
//
// The Windows program runs the same cases under wine (README.md next to this file):
//   VANTOR_E2E_PLATFORM=windows         run the .exe the build names (VANTOR_WINE_EXE) through wine;
//                                       log lines marked "@@linux" are not checked, lines marked
//                                       "@@windows" are; cases listed in wine-cannot-show.txt are skipped;
//                                       simbox signs with the kept test CA the wine prefix trusts
//   VANTOR_DIAG_WRAPPER, VANTOR_E2E_CA_DIR  override "wine" and that CA folder

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kReadyWait = 20s;    // simbox start-up
constexpr auto kHandlerWait = 20s;  // until the program takes a signal
constexpr auto kQuietBeforeSignal = 300ms;
constexpr auto kDrainAfterExit = 2s;  // output still in flight once the program ended
constexpr auto kSimboxGrace = 3s;

// A problem with the case itself or with the test set-up: ends the test.
struct CaseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// execve() does not search PATH: a bare program name is looked up here.
std::string onPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  std::string path = envOr("PATH", "/usr/bin:/bin");
  for (size_t start = 0; start <= path.size();) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    fs::path candidate = fs::path(path.substr(start, colon - start)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = colon + 1;
  }
  return program;
}

bool onWindows() { return envOr("VANTOR_E2E_PLATFORM", "linux") == "windows"; }

// Log patterns may be marked for one backend: "@@linux <regex>" or
// "@@windows <regex>" (error texts come from different libraries). Unmarked
// patterns hold on both. Returns false when the pattern is not for this run.
bool forThisPlatform(std::string& pattern) {
  for (const char* mark : {"@@linux ", "@@windows "}) {
    if (pattern.rfind(mark, 0) == 0) {
      const bool mine = (std::string(mark) == "@@windows ") == onWindows();
      pattern.erase(0, std::string(mark).size());
      return mine;
    }
  }
  return true;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw CaseError("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out.flush()) throw CaseError("cannot write " + p.string());
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Control characters made visible; UTF-8 text left as it is.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string shown(const std::string& s) { return "\"" + printable(s) + "\""; }

// ---------------------------------------------------------------------------
// Case file

const std::set<std::string> kSectionNames = {"scenario", "config",     "env",      "stdout",  "exit",       "log",
                                             "log-absent", "absent", "requests", "requests-absent", "timeout",
                                             "max-threads"};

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

CaseFile parseCase(const std::string& text) {
  CaseFile c;
  std::vector<std::string>* current = nullptr;
  bool headerComments = false;
  int lineNo = 0;
  for (const auto& line : splitLines(text)) {
    ++lineNo;
    if (line.rfind("=== ", 0) == 0) {
      std::string name = line.substr(4);
      name.erase(name.find_last_not_of(" \t\r") + 1);
      if (!kSectionNames.count(name))
        throw CaseError("line " + std::to_string(lineNo) + ": unknown section " + shown(name));
      if (c.has(name))
        throw CaseError("line " + std::to_string(lineNo) + ": section " + name + " appears twice");
      current = &c.sections[name];
      headerComments = true;
      continue;
    }
    if (!current) continue;  // comment before the first section
    if (headerComments && line.rfind('#', 0) == 0) continue;
    headerComments = false;
    current->push_back(line);
  }
  return c;
}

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

int signalNumber(std::string name) {
  if (name.rfind("SIG", 0) == 0) name = name.substr(3);
  static const std::map<std::string, int> names = {
      {"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}, {"KILL", SIGKILL}};
  auto it = names.find(name);
  if (it == names.end()) throw CaseError("unknown signal " + shown(name));
  return it->second;
}

// Replaces ${host}, ${workdir}, ${ca} and ${port:NAME}; other ${...} stay as they are.
struct Substitutions {
  std::string workdir;
  std::optional<std::string> ca;
  std::map<std::string, int> ports;
  bool haveSimbox = false;

  std::string operator()(const std::string& in) const {
    std::string out;
    size_t pos = 0;
    while (true) {
      size_t open = in.find("${", pos);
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
      } else if (key.rfind("port:", 0) == 0) {
        if (!haveSimbox) throw CaseError("${" + key + "} used in a case without a scenario");
        auto it = ports.find(key.substr(5));
        if (it == ports.end()) throw CaseError("simbox has no server named " + shown(key.substr(5)));
        out += std::to_string(it->second);
      } else {
        out += in.substr(open, close - open + 1);
      }
      pos = close + 1;
    }
    return out + in.substr(pos);
  }
};

// One step of the expected transcript.
struct Item {
  enum Kind { Line, Unordered, Signal, Trace };
  explicit Item(Kind k) : kind(k) {}
  Kind kind;
  std::vector<std::string> lines;  // one for Line, N for Unordered
  int sig = 0;
  bool now = false;
  std::string directive;  // as written, for messages
};

std::string expandTabs(std::string s) {
  for (size_t p; (p = s.find("\\t")) != std::string::npos;) s.replace(p, 2, "\t");
  return s;
}

std::vector<Item> parseTranscript(const std::vector<std::string>& allLines, const Substitutions& subst) {
  // Lines marked for one backend only ("@@linux ...", "@@windows ...").
  std::vector<std::string> raw;
  for (std::string line : allLines)
    if (forThisPlatform(line)) raw.push_back(std::move(line));
  std::vector<Item> items;
  for (size_t i = 0; i < raw.size(); ++i) {
    const std::string& line = raw[i];
    if (line.rfind("@@", 0) != 0) {
      Item item{Item::Line};
      item.lines.push_back(expandTabs(subst(line)));
      items.push_back(std::move(item));
      continue;
    }
    std::istringstream words(line.substr(2));
    std::string verb, arg, extra, rest;
    words >> verb >> arg >> extra >> rest;
    Item item{Item::Signal};
    item.directive = line;
    if (verb == "signal" && !arg.empty() && (extra.empty() || extra == "now") && rest.empty()) {
      item.sig = signalNumber(arg);
      item.now = extra == "now";
    } else if (verb == "trace" && arg.empty()) {
      item.kind = Item::Trace;
    } else if (verb == "repeat" && !arg.empty() && extra.empty()) {
      size_t n = toNumber(arg, line);
      if (n == 0 || i + 1 >= raw.size() || raw[i + 1].rfind("@@", 0) == 0)
        throw CaseError(line + ": needs a line to repeat");
      ++i;
      for (size_t k = 0; k < n; ++k) {
        Item repeated{Item::Line};
        repeated.lines.push_back(expandTabs(subst(raw[i])));
        items.push_back(std::move(repeated));
      }
      continue;
    } else if (verb == "unordered" && !arg.empty() && extra.empty()) {
      item.kind = Item::Unordered;
      size_t n = toNumber(arg, line);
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
  return items;
}

// ---------------------------------------------------------------------------
// Child processes

const std::regex kTraceFrame(R"(^ ?\d+# )");
const std::regex kLogPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} \S+:\d+: )");

struct Child {
  pid_t pid = -1;
  int outFd = -1, errFd = -1;
  std::string out, err;            // raw bytes as received
  std::vector<std::string> lines;  // complete stdout lines, log prefixes rewritten
  size_t consumed = 0;             // bytes of `out` already split into `lines`
  bool outEof = false, errEof = false;
  bool exited = false;
  Clock::time_point exitedAt;
  siginfo_t info{};
  bool countThreads = false;  // sample the thread count at every pump
  long peakThreads = 0;

  ~Child() { stop(SIGKILL, 0ms); }

  // Starts `argv` in its own process group, cwd `dir`, stdin /dev/null,
  // stdout piped, stderr piped or appended to `errFile`. It is killed if this
  // process dies first.
  void start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& dir, const std::string& errFile = "") {
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    for (auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);

    int outPipe[2], errPipe[2] = {-1, -1}, execPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) || pipe2(execPipe, O_CLOEXEC) ||
        (errFile.empty() && pipe2(errPipe, O_CLOEXEC)))
      throw CaseError("pipe: " + std::string(std::strerror(errno)));
    const pid_t parent = getpid();
    pid = fork();
    if (pid < 0) throw CaseError("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
      // Only async-signal-safe calls from here on.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      int in = open("/dev/null", O_RDONLY);
      int errTarget =
          errFile.empty() ? errPipe[1] : open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (in < 0 || errTarget < 0 || dup2(in, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errTarget, 2) < 0 ||
          chdir(dir.c_str()) != 0) {
        int e = errno;
        (void)!write(execPipe[1], &e, sizeof e);
        _exit(127);
      }
      execve(cargv[0], cargv.data(), cenv.data());
      int e = errno;
      (void)!write(execPipe[1], &e, sizeof e);
      _exit(127);
    }
    close(outPipe[1]);
    close(execPipe[1]);
    if (errPipe[1] >= 0) close(errPipe[1]);
    outFd = outPipe[0];
    errFd = errPipe[0];
    errEof = errFd < 0;
    int childErrno = 0;
    ssize_t n;
    do n = read(execPipe[0], &childErrno, sizeof childErrno);
    while (n < 0 && errno == EINTR);
    close(execPipe[0]);
    if (n > 0) {
      stop(SIGKILL, 0ms);
      throw CaseError("cannot start " + argv[0] + ": " + std::strerror(childErrno));
    }
  }

  // Notices the end of the process without reaping it: while the zombie
  // exists its id (and process group id) cannot be reused.
  bool checkExited() {
    if (!exited && pid > 0) {
      siginfo_t si{};
      if (waitid(P_PID, pid, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid) {
        info = si;
        exited = true;
        exitedAt = Clock::now();
      }
    }
    return exited;
  }

  // Waits up to `timeout` (at most 50 ms, so that the end of the process is
  // noticed even while someone else holds the pipes) for output and takes
  // what is there; true if anything came.
  bool pump(Clock::duration timeout) {
    int ms = static_cast<int>(
        std::clamp<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count(), 0, 50));
    pollfd fds[2];
    int nfds = 0;
    if (!outEof) fds[nfds++] = {outFd, POLLIN, 0};
    if (!errEof) fds[nfds++] = {errFd, POLLIN, 0};
    bool got = false;
    if (nfds == 0) {
      poll(nullptr, 0, std::min(ms, 10));
    } else if (poll(fds, nfds, ms) > 0) {
      for (int i = 0; i < nfds; ++i) {
        if (!fds[i].revents) continue;
        char buf[8192];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        bool isOut = fds[i].fd == outFd;
        if (n <= 0) {
          (isOut ? outEof : errEof) = true;
        } else {
          (isOut ? out : err).append(buf, n);
          got = true;
        }
      }
    }
    splitOutput();
    if (!checkExited() && countThreads) peakThreads = std::max(peakThreads, threadCount());
    return got;
  }

  long threadCount() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    return 0;
  }

  void splitOutput() {
    size_t nl;
    while ((nl = out.find('\n', consumed)) != std::string::npos) {
      addLine(out.substr(consumed, nl - consumed));
      consumed = nl + 1;
    }
    if (outEof && consumed < out.size()) {  // last line without a line break
      addLine(out.substr(consumed));
      consumed = out.size();
    }
  }

  void addLine(const std::string& line) {
    lines.push_back(std::regex_replace(line, kLogPrefix, "LOG ", std::regex_constants::format_first_only));
  }

  // Sends `first` to the process, gives it `grace` to end, then kills the
  // whole process group and reaps the process.
  void stop(int first, Clock::duration grace) {
    if (pid <= 0) return;
    if (!checkExited()) {
      kill(pid, first);
      for (auto until = Clock::now() + grace; !checkExited() && Clock::now() < until;) pump(10ms);
    }
    kill(-pid, SIGKILL);
    for (auto until = Clock::now() + 5s; Clock::now() < until;) {
      pid_t r = waitpid(pid, nullptr, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) break;
      poll(nullptr, 0, 10);
    }
    pid = -1;
    for (int* fd : {&outFd, &errFd})
      if (*fd >= 0) close(*fd), *fd = -1;
    outEof = errEof = true;
  }

  std::string describeEnd() const {
    if (!exited) return "still running";
    if (info.si_code == CLD_EXITED) return "exited with status " + std::to_string(info.si_status);
    return std::string("terminated by signal SIG") + sigabbrev_np(info.si_status);
  }
};

// Whether the process has a handler for `sig` (the SigCgt mask). SigBlk is no
// evidence: glibc blocks every signal for a moment around pthread_create and
// posix_spawn.
bool catchesSignal(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

std::vector<std::string> baseEnvironment() {
  static const std::set<std::string> dropped = {"HTTP_PROXY",    "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY",
                                                "http_proxy",    "https_proxy", "no_proxy", "all_proxy",
                                                "SSL_CERT_FILE", "SSL_CERT_DIR"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!dropped.count(kv.substr(0, kv.find('=')))) env.push_back(kv);
  }
  return env;
}

void setEnv(std::vector<std::string>& env, const std::string& name, const std::optional<std::string>& value) {
  std::erase_if(env, [&](const std::string& kv) { return kv.compare(0, name.size() + 1, name + "=") == 0; });
  if (value) env.push_back(name + "=" + *value);
}

// ---------------------------------------------------------------------------
// One case

class CaseRun {
 public:
  explicit CaseRun(fs::path file) : file_(std::move(file)) {}

  ~CaseRun() {
    diag_.stop(SIGKILL, 0ms);
    simbox_.stop(SIGTERM, kSimboxGrace);
    if (root_.empty()) return;
    if (::testing::Test::HasFailure() || std::getenv("VANTOR_E2E_KEEP")) {
      std::cout << "[   kept   ] " << root_.string() << std::endl;
    } else {
      std::error_code ec;
      fs::remove_all(root_, ec);
    }
  }

  void run() {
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

    if (c.has("config")) {
      std::string text;
      for (auto& l : c.lines("config")) text += subst_(l) + "\n";
      writeFile(work / "config" / "config.json", text);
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
    std::vector<std::string> argv = {envOr("VANTOR_DIAG_BIN", onWindows() ? VANTOR_WINE_EXE : VANTOR_DIAG_BIN)};
    if (std::string wrapper = envOr("VANTOR_DIAG_WRAPPER", onWindows() ? "wine" : ""); !wrapper.empty())
      argv.insert(argv.begin(), onPath(wrapper));
    // The thread count of a Windows program under wine is wine's, not the
    // program's: only the Linux program is held to a bound.
    const auto maxThreads = c.entries("max-threads");
    diag_.countThreads = !maxThreads.empty() && !onWindows();
    diag_.start(argv, env, work.string());

    if (!matchTranscript()) return;
    if (diag_.countThreads && diag_.peakThreads > toNumber(maxThreads[0], maxThreads[0]))
      ADD_FAILURE() << file_.filename().string() << ": the program ran " << diag_.peakThreads
                    << " threads at once, more than the " << maxThreads[0] << " allowed";
    checkExit(c.entries("exit"));
    checkLogs(c, work / "logs");
    checkRequests(c);
  }

 private:
  // `requests`: each pattern must match at least one line of simbox's
  // requests log (what the peers were sent, e.g. the headers a proxy
  // received); `requests-absent`: none may match any line.
  void checkRequests(const CaseFile& c) {
    auto patterns = c.entries("requests");
    auto absent = c.entries("requests-absent");
    if (patterns.empty() && absent.empty()) return;
    std::error_code ec;
    if (!absent.empty() && !fs::exists(root_ / "requests.log", ec))
      throw CaseError("simbox wrote no requests log, so requests-absent cannot be checked");
    const std::string log = fs::exists(root_ / "requests.log", ec) ? readFile(root_ / "requests.log") : "";
    auto compile = [&](std::string p) {
      try {
        return std::regex(subst_(p), std::regex::ECMAScript);
      } catch (const std::regex_error& e) {
        throw CaseError("bad regular expression " + shown(p) + ": " + e.what());
      }
    };
    for (auto& pattern : patterns) {
      std::string p = pattern;
      if (!forThisPlatform(p)) continue;
      std::regex re = compile(p);
      bool found = false;
      for (auto& l : splitLines(log)) found = found || std::regex_search(l, re);
      if (!found)
        ADD_FAILURE_AT(file_.c_str(), 1) << "no request matches " << shown(subst_(p)) << "\n--- requests log\n"
                                         << log;
    }
    for (auto& pattern : absent) {
      std::string p = pattern;
      if (!forThisPlatform(p)) continue;
      std::regex re = compile(p);
      for (auto& l : splitLines(log))
        if (std::regex_search(l, re))
          ADD_FAILURE_AT(file_.c_str(), 1) << "request " << shown(l) << " matches requests-absent pattern "
                                           << shown(subst_(p));
    }
  }

  void startSimbox(const CaseFile& c, const std::vector<std::string>& env) {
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
    if (std::string caDir = envOr("VANTOR_E2E_CA_DIR", onWindows() ? VANTOR_WINE_CA_DIR : ""); !caDir.empty()) {
      argv.push_back("--ca-dir");
      argv.push_back(caDir);
    }
    simbox_.start(argv, env, root_.string(), (root_ / "simbox.stderr").string());
    const auto until = std::min(deadline_, Clock::now() + kReadyWait);
    while (simbox_.lines.empty() && !simbox_.outEof && Clock::now() < until)
      simbox_.pump(until - Clock::now());
    if (simbox_.lines.empty()) {
      for (auto end = Clock::now() + 1s; simbox_.outEof && !simbox_.checkExited() && Clock::now() < end;)
        simbox_.pump(10ms);
      throw CaseError("vantor-simbox gave no ready line " +
                      (simbox_.outEof ? "(" + simbox_.describeEnd() + ")" : "in time") + "\n" +
                      simboxStderr());
    }
    try {
      auto ready = nlohmann::json::parse(simbox_.lines.front());
      for (auto& [name, port] : ready.at("ports").items()) subst_.ports[name] = port.get<int>();
      subst_.ca = ready.at("ca").get<std::string>();
      subst_.haveSimbox = true;
    } catch (const nlohmann::json::exception& e) {
      throw CaseError("bad ready line from vantor-simbox: " + shown(simbox_.lines.front()) + " (" + e.what() +
                      ")");
    }
  }

  std::string simboxStderr() {
    std::error_code ec;
    if (!fs::exists(root_ / "simbox.stderr", ec)) return "";
    std::string s = readFile(root_ / "simbox.stderr");
    if (s.size() > 4000) s = "..." + s.substr(s.size() - 4000);
    return s.empty() ? "" : "--- vantor-simbox stderr\n" + s;
  }

  // Waits until the program has written `n` lines; false on end of output or time-out.
  bool waitLines(size_t n) {
    while (diag_.lines.size() < n) {
      if (diag_.outEof || Clock::now() >= deadline_) return false;
      if (diag_.exited && Clock::now() - diag_.exitedAt > kDrainAfterExit) return false;
      diag_.pump(deadline_ - Clock::now());
    }
    return true;
  }

  // Walks the expected items as the output comes; reports the first difference.
  bool matchTranscript() {
    size_t pos = 0;  // next actual line
    for (size_t i = 0; i < expected_.size(); ++i) {
      const Item& item = expected_[i];
      if (item.kind == Item::Line || item.kind == Item::Unordered) {
        size_t n = item.lines.size();
        if (!waitLines(pos + n))
          return fail(i, pos,
                      diag_.outEof || diag_.exited
                          ? "the output ended early"
                          : "no such output within the case timeout (" + std::to_string(timeout_) + " s)");
        std::vector<std::string> want = item.lines,
                                 got(diag_.lines.begin() + pos, diag_.lines.begin() + pos + n);
        if (item.kind == Item::Unordered) {
          std::sort(want.begin(), want.end());
          std::sort(got.begin(), got.end());
        }
        if (want != got) {
          std::string why = item.kind == Item::Line
                                ? "line " + std::to_string(pos + 1) + " differs: expected " + shown(want[0]) +
                                      ", got " + shown(got[0])
                                : "lines " + std::to_string(pos + 1) + "-" + std::to_string(pos + n) +
                                      " differ from the unordered block";
          return fail(i, pos, why);
        }
        pos += n;
      } else if (item.kind == Item::Trace) {
        // A stack trace: frame lines "N# ...", then the empty line that ends it.
        size_t frames = 0;
        for (;;) {
          if (!waitLines(pos + 1)) return fail(i, pos, "the stack trace did not end with an empty line");
          const std::string& l = diag_.lines[pos];
          if (l.empty()) break;
          if (!std::regex_search(l, kTraceFrame)) return fail(i, pos, "not a stack frame: " + shown(l));
          ++frames;
          ++pos;
        }
        if (frames == 0) return fail(i, pos, "a stack trace without frames");
        ++pos;
      } else if (!sendSignal(item)) {
        return fail(
            i, pos,
            "could not send " + item.directive + ": the program " +
                (diag_.exited ? "had ended (" + diag_.describeEnd() + ")" : "had no handler for it in time"));
      }
    }
    while (!diag_.checkExited() && Clock::now() < deadline_) diag_.pump(deadline_ - Clock::now());
    if (!diag_.exited)
      return fail(expected_.size(), pos,
                  "the program did not end within the case timeout (" + std::to_string(timeout_) + " s)");
    for (auto until = Clock::now() + kDrainAfterExit;
         !(diag_.outEof && diag_.errEof) && Clock::now() < until;)
      diag_.pump(until - Clock::now());
    if (diag_.lines.size() != pos)
      return fail(expected_.size(), pos, "unexpected output after the last expected line");
    return true;
  }

  bool sendSignal(const Item& item) {
    // Under wine every process has the loader's own handlers, so whether the
    // program itself listens cannot be read from outside: wait for the
    // output to settle instead (the program subscribes right after a line).
    if (item.now || onWindows()) {
      auto quietSince = Clock::now();
      while (Clock::now() - quietSince < kQuietBeforeSignal) {
        if (diag_.exited || Clock::now() >= deadline_) return false;
        if (diag_.pump(kQuietBeforeSignal - (Clock::now() - quietSince))) quietSince = Clock::now();
      }
    } else {
      const auto until = std::min(deadline_, Clock::now() + kHandlerWait);
      while (!catchesSignal(diag_.pid, item.sig)) {
        if (diag_.exited || Clock::now() >= until) return false;
        diag_.pump(10ms);
      }
    }
    if (diag_.checkExited()) return false;
    kill(diag_.pid, item.sig);
    return true;
  }

  // Reports a transcript mismatch at expected item `item` / actual line `pos`.
  bool fail(size_t item, size_t pos, const std::string& why) {
    // A little more output often explains the difference.
    for (auto quiet = Clock::now(); Clock::now() - quiet < 300ms && !diag_.outEof;)
      if (diag_.pump(100ms)) quiet = Clock::now();
    const std::string state = diag_.checkExited() ? diag_.describeEnd() : "still running, killed now";
    diag_.stop(SIGKILL, 0ms);

    std::ostringstream m;
    m << file_.filename().string() << ": " << why << "\n--- expected\n";
    size_t line = 0;
    for (size_t i = 0; i < expected_.size(); ++i) {
      const Item& it = expected_[i];
      const char* mark = i == item ? ">" : " ";
      if (it.kind == Item::Trace) m << mark << "       @@trace\n";
      if (it.kind == Item::Signal) m << mark << "       " << it.directive << "\n";
      if (it.kind == Item::Unordered) m << mark << "       @@unordered " << it.lines.size() << "\n";
      for (auto& l : it.lines) m << mark << std::setw(5) << ++line << "  " << printable(l) << "\n";
    }
    if (item >= expected_.size()) m << ">       (end)\n";
    m << "--- actual (" << state << ")\n";
    for (size_t i = 0; i < diag_.lines.size(); ++i)
      m << (i == pos ? ">" : " ") << std::setw(5) << i + 1 << "  " << printable(diag_.lines[i]) << "\n";
    if (pos >= diag_.lines.size()) m << ">       (end)\n";
    if (!diag_.err.empty()) m << "--- stderr\n" << diag_.err << (diag_.err.back() == '\n' ? "" : "\n");
    m << simboxStderr();
    ADD_FAILURE_AT(file_.c_str(), 1) << m.str() << "--- working directory kept: " << root_.string();
    return false;
  }

  void checkExit(const std::vector<std::string>& lines) {
    std::string want = lines.empty() ? "0" : lines[0];
    std::string wantText;
    if (want.rfind("signal ", 0) == 0) {
      bool killed = diag_.info.si_code == CLD_KILLED || diag_.info.si_code == CLD_DUMPED;
      // A Windows program that does not handle Ctrl+C ends with
      // STATUS_CONTROL_C_EXIT (0xC000013A), which reaches us cut to a byte;
      // wine ends it with status 0. Either way it ended on the signal: it
      // was still running when the signal was sent.
      const bool windowsCtrlC = onWindows() && want == "signal INT" && diag_.info.si_code == CLD_EXITED &&
                                (diag_.info.si_status == (0xC000013A & 0xff) || diag_.info.si_status == 0);
      if (!windowsCtrlC && (!killed || diag_.info.si_status != signalNumber(want.substr(7)))) wantText = want;
    } else {
      int code = toNumber(want, want);
      if (diag_.info.si_code != CLD_EXITED || diag_.info.si_status != code) wantText = "exit " + want;
    }
    if (!wantText.empty())
      ADD_FAILURE_AT(file_.c_str(), 1) << file_.filename().string() << ": expected " << wantText
                                       << ", but the program " << diag_.describeEnd() << stderrNote();
  }

  std::string stderrNote() const { return diag_.err.empty() ? "" : "\n--- stderr\n" + diag_.err; }

  void checkLogs(const CaseFile& c, const fs::path& logs) {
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
    std::vector<std::string> absent;
    for (auto& raw : c.entries("absent")) absent.push_back(subst_(raw));
    for (auto& secret : credentialsOf(c)) absent.push_back(secret);
    for (auto& text : absent) {
      std::vector<std::pair<std::string, const std::string*>> places = {{"the transcript", &diag_.out},
                                                                        {"standard error", &diag_.err}};
      for (auto& [name, content] : files) places.emplace_back("logs/" + name, &content);
      for (auto& [where, content] : places)
        if (content->find(text) != std::string::npos)
          ADD_FAILURE_AT(file_.c_str(), 1) << shown(text) << " appears in " << where;
    }
  }

  // Every case checks the credentials it hands out, whether or not it lists
  // them: the configured secret key, and every token and session id the
  // peers answer with. Values too short to hide by value are left out.
  static std::vector<std::string> credentialsOf(const CaseFile& c) {
    std::vector<std::string> out;
    auto keep = [&](const nlohmann::json& v) {
      if (v.is_string() && v.get<std::string>().size() >= 3) out.push_back(v.get<std::string>());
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

  static std::string logListing(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string s;
    for (auto& [name, content] : files) {
      s += "\n--- logs/" + name + "\n";
      s += content.size() > 4000 ? "..." + content.substr(content.size() - 4000) : content;
    }
    return files.empty() ? "\n(no log files)" : s;
  }

  fs::path file_, root_;
  int timeout_ = 60;  // seconds
  Clock::time_point deadline_;
  Substitutions subst_;
  std::vector<Item> expected_;
  Child simbox_, diag_;  // destroyed diag first
};

// wine-cannot-show.txt beside the cases: "<case name> <reason>" per line, for
// behaviour that only a real Windows or Linux shows.
std::optional<std::string> wineCannotShow(const std::string& name) {
  const fs::path list = fs::path(envOr("VANTOR_E2E_CASES", VANTOR_E2E_CASES)).parent_path() / "wine-cannot-show.txt";
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find_first_of(" \t");
    if (line.substr(0, space) != name) continue;
    return space == std::string::npos ? std::string("(no reason given)") : line.substr(line.find_first_not_of(" \t", space));
  }
  return std::nullopt;
}

class CaseTest : public ::testing::Test {
 public:
  explicit CaseTest(fs::path file) : file_(std::move(file)) {}
  void TestBody() override {
    if (onWindows()) {
      if (auto why = wineCannotShow(file_.stem().string())) GTEST_SKIP() << "wine cannot show this: " << *why;
    }
    CaseRun run(file_);  // outlives the failure report, so that it keeps its directory
    try {
      run.run();
    } catch (const std::exception& e) {
      ADD_FAILURE_AT(file_.c_str(), 1) << file_.filename().string() << ": " << e.what();
    }
  }

 private:
  fs::path file_;
};

class NoCases : public ::testing::Test {
 public:
  explicit NoCases(std::string dir) : dir_(std::move(dir)) {}
  void TestBody() override { ADD_FAILURE() << "no *.case files in " << dir_; }

 private:
  std::string dir_;
};

// Registration only lists files, so that test discovery stays quick.
const bool registered = [] {
  const std::string dir = envOr("VANTOR_E2E_CASES", VANTOR_E2E_CASES);
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".case") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.empty())
    ::testing::RegisterTest("E2E", "no_cases", nullptr, nullptr, __FILE__, __LINE__,
                            [dir]() -> ::testing::Test* { return new NoCases(dir); });
  std::set<std::string> names;
  for (auto& f : files) {
    std::string name = f.stem().string();
    for (char& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    while (!names.insert(name).second) name += "_";
    ::testing::RegisterTest("E2E", name.c_str(), nullptr, nullptr, f.c_str(), 1,
                            [f]() -> ::testing::Test* { return new CaseTest(f); });
  }
  return true;
}();

}  // namespace
