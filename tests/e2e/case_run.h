#pragma once
// One case from start to verdict: the temporary working directory, simbox
// and the program under test, the transcript as it comes, then the exit
// status, the logs and what the peers received.

#include <string>
#include <utility>
#include <vector>

#include "case_file.h"
#include "common.h"
#include "process.h"
#include "requests.h"

namespace vantor::e2e {

class CaseRun {
 public:
  explicit CaseRun(fs::path file) : file_(std::move(file)) {}
  // Stops both processes; keeps the directory of a failed case (or of
  // every case with VANTOR_E2E_KEEP set) and removes the others.
  ~CaseRun();

  void run();

 private:
  // case_run.cpp: the peers and the working directory
  void startSimbox(const CaseFile& c, const std::vector<std::string>& env);
  std::string simboxStderr();
  std::string logTail();

  // transcript.cpp: the console output against the "stdout" section
  bool waitLines(size_t n);
  bool matchTranscript();
  bool sendSignal(const Item& item);
  bool fail(size_t item, size_t pos, const std::string& why);

  // checks.cpp: what is checked once the program has ended
  void checkExit(const std::vector<std::string>& lines);
  std::string stderrNote() const;
  void checkLogs(const CaseFile& c, const fs::path& logs);

  fs::path file_, root_;
  int timeout_ = 60;  // seconds
  Clock::time_point deadline_;
  Substitutions subst_;
  std::vector<Item> expected_;
  Child simbox_, diag_;  // destroyed diag first
};

}  // namespace vantor::e2e
