#pragma once
// One case from start to verdict: the temporary working directory, simbox
// and the program under test, the transcript as it comes, then the exit
// status, standard error, the logs, the files the program wrote and what the
// peers received.

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "case_file.h"
#include "common.h"
#include "json_section.h"
#include "metrics.h"
#include "process.h"
#include "requests.h"

namespace vantor::e2e {

// A file a json or metrics section names, as the program left it.
struct OutputFile {
  std::string name;                  // as the section names it; "-" for standard output
  fs::path path;                     // empty for standard output
  std::optional<std::string> text;   // none when the program wrote no such file
  std::vector<std::string> decoded;  // its strings with the format's escapes undone (for the credentials check)
  std::string where() const { return name == "-" ? "standard output" : name; }
};

class CaseRun {
 public:
  explicit CaseRun(fs::path file) : file_(std::move(file)) {}
  // Stops both processes; keeps the directory of a failed case (or of
  // every case with VANTOR_E2E_KEEP set) and removes the others.
  ~CaseRun();

  void run();

 private:
  // case_run.cpp: the peers and the working directory
  // `hold`: another program holds a file of the working directory open.
  void startHolder(const CaseFile& c, const fs::path& work, const std::vector<std::string>& env);
  // `fifo`: a FIFO of the working directory that the runner reads slowly.
  void makeFifo(const CaseFile& c, const fs::path& work);
  void startFifoReader();
  void endFifo();
  void startSimbox(const CaseFile& c, const std::vector<std::string>& env);
  // Under wine: throws WineDidNotStart when wine ended the program before it ran.
  void checkWineStarted();
  std::string simboxStderr();
  std::string logTail();

  // transcript.cpp: the console output against the "stdout" section, or
  // the end of a program whose standard output is left unread
  bool waitLines(size_t n);
  bool matchTranscript();
  bool sendSignal(const Item& item);
  bool fail(size_t item, size_t pos, const std::string& why);
  bool awaitUnreadEnd(const UnreadStdout& unread);

  // checks.cpp: what is checked once the program has ended
  void checkExit(const std::vector<std::string>& lines);
  std::string stderrNote() const;
  void checkStderr(const std::vector<std::string>& expected);
  void checkLogs(const CaseFile& c, const fs::path& logs, const std::vector<OutputFile>& outputs);

  // outputs.cpp: the files the json, metrics and html sections name
  OutputFile readHtml(const std::string& name);
  OutputFile readOutput(const std::string& name, bool json);
  void checkJson(const JsonSection& section, const OutputFile& f);
  void checkMetrics(const MetricsSection& section, const OutputFile& f);

  fs::path file_, root_;
  int timeout_ = 60;  // seconds
  Clock::time_point deadline_;
  Substitutions subst_;
  std::vector<Item> expected_;
  std::optional<double> exitWithin_;  // `exit-within`: from the transcript's last step to the program's end
  bool stdoutIsJson_ = false;  // "json -": standard output is collected, not compared line by line
  struct Fifo {
    fs::path path;
    double seconds = 0;  // after the program's start, the reading begins
    int fd = -1;
    std::thread reader;
    std::atomic<bool> programEnded{false};
    std::string read;  // what the reader got
  };
  std::unique_ptr<Fifo> fifo_;
  Child simbox_, holder_, diag_;  // destroyed diag first
};

}  // namespace vantor::e2e
