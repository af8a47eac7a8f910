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
//   VANTOR_E2E_PLATFORM=windows         run the .exe VANTOR_WINE_EXE names through wine (the wine.* tests
//                                       carry it and VANTOR_WINE_CA_DIR in their environment);
//                                       log lines marked "@@linux" are not checked, lines marked
//                                       "@@windows" are; cases listed in wine-cannot-show.txt are skipped;
//                                       simbox signs with the kept test CA the wine prefix trusts
//   VANTOR_DIAG_WRAPPER, VANTOR_E2E_CA_DIR  override "wine" and that CA folder
//   VANTOR_WINE_RETRY_LOG               a case wine did not start is made again (twice at most):
//                                       each time, its name is appended to this file as a line
//
// The parts: common.h (shared helpers), case_file.h (sections, substitutions,
// the expected transcript), requests.h (the requests section and its
// matcher), json_section.h and metrics.h (the output file sections, their
// parsers and matchers), process.h (child processes), case_run.h (one case:
// working directory and simbox in case_run.cpp, the transcript in
// transcript.cpp, the checks after the run in checks.cpp and outputs.cpp).
// This file registers the cases.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "case_run.h"
#include "common.h"

namespace vantor::e2e {
namespace {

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

// A case's `no-sanitizers` section: why it cannot run in a sanitizer build
// (an LD_PRELOAD library in its environment keeps ASan from starting).
std::optional<std::string> notUnderSanitizers(const fs::path& file) {
  const CaseFile c = parseCase(readFile(file));
  if (!c.has("no-sanitizers")) return std::nullopt;
  const auto why = c.entries("no-sanitizers");
  return why.empty() ? std::string("(no reason given)") : why[0];
}

// A case wine did not start is made again, twice at most; each time is
// noted as a line of VANTOR_WINE_RETRY_LOG (scripts/test-windows counts them).
constexpr int kWineStartAttempts = 3;

void noteWineRetry(const std::string& name) {
  const std::string log = envOr("VANTOR_WINE_RETRY_LOG", "");
  if (log.empty()) return;
  // one short append per line: cases running at once do not mix their lines
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = name + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

class CaseTest : public ::testing::Test {
 public:
  explicit CaseTest(fs::path file) : file_(std::move(file)) {}
  void TestBody() override {
    if (onWindows()) {
      if (auto why = wineCannotShow(file_.stem().string())) GTEST_SKIP() << "wine cannot show this: " << *why;
    }
    if (auto why = notUnderSanitizers(file_); why && *VANTOR_E2E_SANITIZER)
      GTEST_SKIP() << "not under the sanitizers (" << VANTOR_E2E_SANITIZER << "): " << *why;
    for (int attempt = 1;; ++attempt) {
      CaseRun run(file_);  // outlives the failure report, so that it keeps its directory
      try {
        run.run();
        return;
      } catch (const WineDidNotStart& e) {
        // Nothing else is made again: a case that fails fails.
        noteWineRetry(file_.stem().string());
        if (attempt == kWineStartAttempts) {
          ADD_FAILURE_AT(file_.c_str(), 1) << file_.filename().string() << ": " << e.what() << ", "
                                           << kWineStartAttempts << " times in a row";
          return;
        }
        std::cout << "[  again   ] " << file_.filename().string() << ": " << e.what() << std::endl;
      } catch (const std::exception& e) {
        ADD_FAILURE_AT(file_.c_str(), 1) << file_.filename().string() << ": " << e.what();
        return;
      }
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
}  // namespace vantor::e2e
