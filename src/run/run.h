#pragma once
// One run of the checks, as a value: its configuration, its network (with
// its own stop), its bound, its tree and results, the credentials it learns
// and the log sink its lines go to. Several live in one process at once;
// none reaches another's connections, lines or credentials.
//
// A run reports as it goes into its tree (the console, when it has one,
// reads the tree as it grows) and ends by returning how it ended; what is
// printed, written, waited for and exited with after that is the program's.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "os/system_network.h"
#include "results/run_tree.h"
#include "run/runs.h"
#include "util/mask.h"

namespace vantor::run {

// What a run is asked to do.
struct RunSetup {
  config::ServerConfigRecord config;
  // Cluster mode: only these boxes are checked (all when empty).
  std::vector<std::string> boxes;
  std::optional<std::size_t> boxesAtOnce;
  // The run's bound (--timeout); none: its checks' own waits.
  std::optional<double> boundSeconds;
  // Where the console text goes, in report order (nullptr: nowhere).
  results::RunTree::Out console;
  // How the tree reads and keeps its results, and where the log lines go
  // (the sink then hides the run's credentials).
  results::RunTreeOptions tree;
};

// A failure the checks did not handle: its message and where it came from,
// line by line.
struct Raised {
  std::string message;
  std::vector<std::string> trace;
};

// How a run ended.
struct Ending {
  RunEnd end = RunEnd::Done;
  std::optional<Raised> raised;
  // Cluster mode: the chosen codes the box list does not hold.
  std::vector<std::string> unknownBoxes;
  bool timedOut = false;
  // Where text about the run goes on, after its report: the place a raised
  // failure ended the report in, else the run's root.
  std::shared_ptr<results::RunTree::Place> continueAt;
};

class Run {
 public:
  explicit Run(RunSetup setup);
  ~Run();  // what still runs of it ends
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The checks, on the calling thread; once. A failure they raise is
  // reported where it was raised (its message, then its trace), and what
  // still runs of the run ends.
  Ending execute();

  // Ends the run's connections (its own only).
  void stop(net::NetFailure reason = net::NetFailure::Closed) { network_.stop(reason); }

  results::RunTree& tree() { return *tree_; }
  // The run's first place: text before and around its checks. (The run
  // holds it: a place closes as its one handle goes.)
  std::shared_ptr<results::RunTree::Place> root() { return root_; }
  const util::SecretsPtr& secrets() const { return secrets_; }
  const config::ServerConfigRecord& config() const { return setup_.config; }

 private:
  void reportRaised(const std::string& message, std::string trace, const std::function<void()>& sequel,
                    Ending& ending);

  RunSetup setup_;
  const util::SecretsPtr secrets_ = std::make_shared<util::Secrets>();
  net::SystemNetwork network_;
  std::shared_ptr<results::RunTree> tree_;
  std::shared_ptr<results::RunTree::Place> root_;
  bool executed_ = false;
};

}  // namespace vantor::run
