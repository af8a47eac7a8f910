#pragma once
// Small helpers every part of the end-to-end runner uses: the error type
// that ends a case, the environment, the platform the cases run against,
// files and the way text is shown in failure messages.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor::e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A problem with the case itself or with the test set-up: ends the test.
struct CaseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Under wine only: wine ended the program before it ran (status 1 within
// 100 ms, nothing printed). The run says nothing of the program; the
// runner makes the case again (runner.cpp).
struct WineDidNotStart : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string envOr(const char* name, const char* fallback);

// execve() does not search PATH: a bare program name is looked up here.
std::string onPath(const std::string& program);

bool onWindows();

// Log patterns may be marked for one backend: "@@linux <regex>" or
// "@@windows <regex>" (error texts come from different libraries). Unmarked
// patterns hold on both. Returns false when the pattern is not for this run.
bool forThisPlatform(std::string& pattern);

std::string readFile(const fs::path& p);
void writeFile(const fs::path& p, const std::string& text);
std::vector<std::string> splitLines(const std::string& text);

// Control characters made visible; UTF-8 text left as it is.
std::string printable(const std::string& s);
std::string shown(const std::string& s);

// The first control character in `s` other than tab and a line end ("\n",
// "\r\n"): C0, DEL, or C1 (U+0080-U+009F in UTF-8).
std::optional<size_t> rawControlAt(const std::string& s);

}  // namespace vantor::e2e
