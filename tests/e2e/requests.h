#pragma once
// The "requests" section: what the peers must (or must not) have received,
// read from simbox's requests log after the run.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "case_file.h"
#include "common.h"

namespace vantor::e2e {

// One line of simbox's requests log: an HTTP request (method, target,
// headers), or what a peer read ("frame", "binary", "text", "datagram" in
// `method`, the bytes in `target`).
struct SeenRequest {
  std::string server, method, target;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct HeaderCheck {
  std::string name;                  // lower case
  std::optional<std::string> value;  // none: only whether the header is there
  bool negated = false;              // "!name" or "!name: value"
  std::string text;                  // as written, for messages
};

struct RequestEntry {
  std::string server, method, target;
  bool anyTarget = false;  // written as "*"
  std::vector<HeaderCheck> headers;
  std::string text;  // as written (after substitutions), for messages

  bool matches(const SeenRequest& r) const {
    if (server != "*" && server != r.server) return false;
    if (method != r.method || (!anyTarget && target != r.target)) return false;
    for (const auto& h : headers) {
      auto it = r.headers.find(h.name);
      const bool there = it != r.headers.end() && (!h.value || it->second == *h.value);
      if (there == h.negated) return false;
    }
    return true;
  }
};

struct RequestBlock {
  enum Mode { InOrder, AnyOrder, None };
  Mode mode = InOrder;
  bool only = false;  // no further request matches any entry of the block
  std::string directive;
  std::vector<RequestEntry> entries;
};

// The section as blocks of entries; a mistake in it throws CaseError.
std::vector<RequestBlock> parseRequests(const std::vector<std::string>& allLines, const Substitutions& subst);

// The requests log simbox wrote (none when it wrote nothing).
std::vector<SeenRequest> readRequestsLog(const fs::path& log);

// Checks every block against the requests log in `root` and reports each
// block that does not hold as a failure of `caseFile`.
void checkRequests(const std::vector<RequestBlock>& blocks, const fs::path& caseFile, const fs::path& root);

}  // namespace vantor::e2e
