/*
 * Runs a program as a child in a process group of its own, collects its output and ends it. After
 * start, the caller keeps calling pump, which moves what the pipes hold into out and err, cuts out
 * into lines and notices the exit. The exit is observed without reaping, so the pid stays taken
 * until stop, which can then still signal the group, reap the child and close the pipes.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>

extern char** environ;

namespace vantor::e2e {

using namespace std::chrono_literals;

namespace {

const std::regex kLogPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} \S+:\d+: )");

}  // namespace

Child::~Child() { stop(SIGKILL, 0ms); }

void Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& dir, const std::string& errFile) {
  // Built before the fork, because the child may not allocate. The pointers refer to the caller's
  // strings.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  for (auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cargv.push_back(nullptr);
  cenv.push_back(nullptr);

  startedAt = Clock::now();
  // execPipe reports a failed start: a successful exec closes its write end, so the parent reads
  // end of file, and otherwise the child writes its errno into it.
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
    // If the parent died before prctl took effect, no death signal would come; the changed parent
    // pid shows that case.
    if (getppid() != parent) _exit(127);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Ignored signals stay ignored across exec, so they are reset here. The calls for SIGKILL and
    // SIGSTOP fail, which does no harm.
    for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = open("/dev/null", O_RDONLY);
    // Opened before chdir, so a relative errFile is resolved against the parent's directory.
    int errTarget =
        errFile.empty() ? errPipe[1] : open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The copies dup2 makes do not carry the close-on-exec flag, so 0, 1 and 2 survive the exec
    // while the pipe ends themselves are closed.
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
  // The parent must drop its write ends, or the reads would never see end of file and the one on
  // execPipe below could block forever.
  close(outPipe[1]);
  close(execPipe[1]);
  if (errPipe[1] >= 0) close(errPipe[1]);
  outFd = outPipe[0];
  errFd = errPipe[0];
  // With stderr going to a file there is no pipe to read, so it counts as ended from the start.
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

bool Child::checkExited() {
  if (!exited && pid > 0) {
    siginfo_t si{};
    // WNOWAIT leaves the child a zombie for stop to reap. With WNOHANG a running child also gives
    // 0, but si_pid then stays 0.
    if (waitid(P_PID, pid, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid) {
      info = si;
      exited = true;
      exitedAt = Clock::now();
    }
  }
  return exited;
}

bool Child::pump(Clock::duration timeout) {
  // One call waits at most 50 ms, even for a timeout of 10 s, so an exit is noticed soon while the
  // pipes are quiet.
  int ms = static_cast<int>(
      std::clamp<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count(), 0, 50));
  pollfd fds[2];
  int nfds = 0;
  // While readOut is false the output stays in the pipe, and the child blocks once it is full.
  if (!outEof && readOut) fds[nfds++] = {outFd, POLLIN, 0};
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
      // Every line this read completes arrived now, all the lines of one
      // chunk alike.
      if (isOut) lastOutRead = Clock::now();
      // End of file and lasting read errors both end the stream.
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

long Child::threadCount() const {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  return 0;
}

long Child::unreadBytes() const {
  int n = 0;
  return outFd >= 0 && ioctl(outFd, FIONREAD, &n) == 0 ? n : -1;
}

long Child::pipeCapacity() const { return outFd >= 0 ? fcntl(outFd, F_GETPIPE_SZ) : -1; }

// What is read here is thrown away and reaches neither out nor lines.
void Child::discardOutput(Clock::duration upTo) {
  for (const auto until = Clock::now() + upTo; !outEof && outFd >= 0 && Clock::now() < until;) {
    pollfd fd{outFd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (poll(&fd, 1, static_cast<int>(std::clamp<long long>(left, 0, 50))) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(outFd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) outEof = true;
  }
}

// consumed marks where the next line starts. With `ab\ncd` in out, `ab` is added, consumed becomes
// 3, and `cd` waits for its line feed or the end of the output.
void Child::splitOutput() {
  size_t nl;
  while ((nl = out.find('\n', consumed)) != std::string::npos) {
    addLine(out.substr(consumed, nl - consumed), lastOutRead);
    consumed = nl + 1;
  }
  if (outEof && consumed < out.size()) {  // last line without a line break
    addLine(out.substr(consumed), lastOutRead);
    consumed = out.size();
  }
}

void Child::addLine(const std::string& line, Clock::time_point readAt) {
  // Replaces the varying date, time and source position: a prefix ending in `main.cc:42: ` before
  // `ready` leaves `LOG ready`.
  lines.push_back(std::regex_replace(line, kLogPrefix, "LOG ", std::regex_constants::format_first_only));
  lineReadAt.push_back(readAt);
}

void Child::stop(int first, Clock::duration grace) {
  if (pid <= 0) return;
  if (!checkExited()) {
    kill(pid, first);
    // pump goes on reading during the grace period, so a child that still has output to write can
    // finish.
    for (auto until = Clock::now() + grace; !checkExited() && Clock::now() < until;) pump(10ms);
  }
  // Sent to the whole group even when the child has already exited, to end processes it left
  // behind. It must come before the reaping below, after which the id could be reused.
  kill(-pid, SIGKILL);
  for (auto until = Clock::now() + 5s; Clock::now() < until;) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    poll(nullptr, 0, 10);
  }
  // Makes a second stop, such as the one from the destructor, return at once.
  pid = -1;
  for (int* fd : {&outFd, &errFd})
    if (*fd >= 0) close(*fd), *fd = -1;
  outEof = errEof = true;
}

std::string Child::describeEnd() const {
  if (!exited) return "still running";
  if (info.si_code == CLD_EXITED) return "exited with status " + std::to_string(info.si_status);
  return std::string("terminated by signal SIG") + sigabbrev_np(info.si_status);
}

// Whether the process has a handler for `sig` (the SigCgt mask). SigBlk is no
// evidence: glibc blocks every signal for a moment around pthread_create and
// posix_spawn.
bool catchesSignal(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // Bit sig - 1 of the hexadecimal mask stands for the signal: for SIGTERM, 15, that is bit 14, or
  // 0x4000.
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

std::vector<std::string> baseEnvironment() {
  // Inherited proxy and certificate settings would make a run depend on the machine it is started
  // on.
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
  // The `=` is part of the comparison, so setting `PATH` leaves `PATH_X=1` alone. Without a value
  // the variable is just removed.
  std::erase_if(env, [&](const std::string& kv) { return kv.compare(0, name.size() + 1, name + "=") == 0; });
  if (value) env.push_back(name + "=" + *value);
}

}  // namespace vantor::e2e
