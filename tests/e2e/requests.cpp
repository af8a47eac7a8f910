/*
 * Turns the requests section of a case into blocks of entries, reads the JSON lines simbox logs,
 * and compares the two. Parsing is one pass that carries state from line to line: the block being
 * filled, a pending repeat count, and how many copies of the last request still take header
 * checks. The check reads the log once, then narrows it for each block to the requests that fit
 * some entry, and judges those by the block's mode. A block that does not hold becomes a test
 * failure and the next block is still checked, while a malformed section or log line throws
 * CaseError.
 */
#include "requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace vantor::e2e {

namespace {

// What a peer reads (as opposed to an HTTP method, which is upper case).
bool isReceivedKind(const std::string& word) {
  return word == "frame" || word == "binary" || word == "text" || word == "datagram";
}

// \xHH, \t, \r, \n and \\ in the bytes of a received-data entry.
std::string unescapeBytes(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out += in[i];
      continue;
    }
    const char c = in[++i];
    // Both digits are checked first because std::stoi would also take a sign or a blank. In \x41b
    // the digits 41 give A, and i ends on the 1 so that the loop goes on with b. With fewer than
    // two digits, \x falls through to the throw.
    if (c == 'x' && i + 2 < in.size() && std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
      out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (c == 't' || c == 'r' || c == 'n' || c == '\\') {
      out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : '\\';
    } else {
      throw CaseError("unknown escape \\" + std::string(1, c) + " in " + shown(in));
    }
  }
  return out;
}

}  // namespace

std::vector<RequestBlock> parseRequests(const std::vector<std::string>& allLines, const Substitutions& subst) {
  std::vector<RequestBlock> blocks;
  // Requests written before any directive go into an in-order block made on first use.
  auto block = [&]() -> RequestBlock& {
    if (blocks.empty()) blocks.emplace_back().directive = "@@in-order";
    return blocks.back();
  };
  size_t repeat = 1;  // copies of the next request
  size_t copies = 0;  // copies of the last request, which its header checks go to
  bool skipping = false;  // the request line above is for the other platform: so are its headers
  size_t written = 0;     // requests in the current block, for either platform
  for (const std::string& raw : allLines) {
    const bool indented = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
    std::string line = raw;
    // On a blank line the search gives npos, which erases everything; the next erase then starts
    // at npos + 1, which is 0.
    line.erase(0, line.find_first_not_of(" \t"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (line.empty() || line[0] == '#') continue;
    // forThisPlatform takes the platform mark off line, so only a copy made before the call can
    // tell whether there was one.
    const std::string unmarked = line;
    const bool mine = forThisPlatform(line);
    const bool marked = line != unmarked;
    if (indented) {  // a header check of the request above
      // This has to come before the test of copies: a skipped request leaves copies at 0, and its
      // checks would be refused instead of ignored.
      if (skipping || !mine) continue;
      RequestBlock& b = block();
      if (copies == 0) throw CaseError("header check without a request above it: " + shown(raw));
      HeaderCheck h;
      h.text = line;
      std::string check = subst(line);
      if (!check.empty() && check[0] == '!') {
        h.negated = true;
        check.erase(0, 1);
      }
      // Only the first colon splits, so "host: a:80" checks host for "a:80".
      const size_t colon = check.find(':');
      h.name = check.substr(0, colon);
      h.name.erase(h.name.find_last_not_of(" \t") + 1);
      for (auto& ch : h.name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (h.name.empty() || h.name.find_first_of(" \t") != std::string::npos)
        throw CaseError("bad header check " + shown(raw));
      if (colon != std::string::npos) {
        // "name:" sets an empty value, which the header must then equal; without a colon, value
        // stays unset and only presence counts.
        std::string value = check.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        h.value = value;
      }
      // A repeated request carries its checks in every copy.
      for (size_t k = 0; k < copies; ++k) b.entries[b.entries.size() - 1 - k].headers.push_back(h);
      continue;
    }
    if (line.rfind("@@", 0) == 0) {
      if (marked) throw CaseError("a directive holds on both platforms: " + shown(raw));
      std::istringstream words(line.substr(2));
      std::string verb, arg, extra;
      words >> verb >> arg >> extra;
      if (verb == "repeat" && !arg.empty() && extra.empty()) {
        repeat = toNumber(arg, line);
        if (repeat == 0) throw CaseError(line + ": needs a count above 0");
        // Closes the request above, so that a header check after @@repeat is not added to it.
        copies = 0;
        continue;
      }
      if (repeat != 1) throw CaseError("@@repeat needs a request to repeat, not " + shown(line));
      RequestBlock b;
      b.directive = line;
      if (verb == "in-order" || verb == "any-order") {
        b.mode = verb == "in-order" ? RequestBlock::InOrder : RequestBlock::AnyOrder;
        if (arg == "only") b.only = true;
        else if (!arg.empty()) throw CaseError("unknown directive " + shown(line));
      } else if (verb == "none" && arg.empty()) {
        b.mode = RequestBlock::None;
      } else {
        // A @@repeat with no count, or with a word after it, ends up here too.
        throw CaseError("unknown directive " + shown(line));
      }
      if (!extra.empty()) throw CaseError("unknown directive " + shown(line));
      // written counts requests for both platforms, so a block whose entries are all for the other
      // one is accepted, with an empty entry list.
      if (!blocks.empty() && written == 0) throw CaseError(blocks.back().directive + " without entries");
      blocks.push_back(std::move(b));
      written = 0;
      copies = 0;
      skipping = false;
      continue;
    }
    ++written;
    skipping = !mine;
    if (skipping) {
      // The skipped request uses up its @@repeat; otherwise the count would pass to the next
      // request.
      repeat = 1;
      copies = 0;
      continue;
    }
    // SERVER METHOD TARGET, the target running to the end of the line
    RequestEntry e;
    // Substitution comes before the split, so blanks in a substituted value count as separators
    // for server and method.
    e.text = subst(line);
    std::istringstream words(e.text);
    words >> e.server >> e.method;
    std::getline(words, e.target);
    e.target.erase(0, e.target.find_first_not_of(' '));
    if (e.server.empty() || e.method.empty() || e.target.empty())
      throw CaseError("a request is SERVER METHOD TARGET: " + shown(raw));
    // Decided before unescaping, so for received data \x2a means a literal asterisk and not any
    // target.
    e.anyTarget = e.target == "*";
    if (isReceivedKind(e.method)) e.target = unescapeBytes(e.target);
    RequestBlock& b = block();
    for (size_t k = 0; k < repeat; ++k) b.entries.push_back(e);
    copies = repeat;
    repeat = 1;
  }
  if (repeat != 1) throw CaseError("@@repeat at the end of the requests section");
  // The last block has no directive after it to trigger this test.
  if (!blocks.empty() && written == 0) throw CaseError(blocks.back().directive + " without entries");
  return blocks;
}

std::vector<SeenRequest> readRequestsLog(const fs::path& log) {
  std::vector<SeenRequest> seen;
  std::error_code ec;
  if (!fs::exists(log, ec)) return seen;
  // Without a line feed, rfind gives npos and npos + 1 wraps to 0, so nothing is parsed yet.
  const std::string text = readFile(log);
  // Only whole lines: simbox is still running.
  for (const auto& line : splitLines(text.substr(0, text.rfind('\n') + 1))) {
    // With exceptions off, broken JSON gives a discarded value, which is not an object, so the
    // next test catches both cases.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) throw CaseError("bad line in the requests log: " + shown(line));
    SeenRequest r;
    r.server = j.value("server", "");
    if (j.contains("handshake")) {
      r.method = "handshake";
      r.target = j.value("handshake", "");
    } else if (j.contains("received")) {
      r.method = j.value("received", "");
      // The bytes are logged as hex: "4142" becomes "AB", comparable with a target that went
      // through unescapeBytes.
      const std::string hex = j.value("data", "");
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        r.target += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    } else {
      r.method = j.value("method", "");
      r.target = j.value("target", "");
      if (auto h = j.find("headers"); h != j.end() && h->is_object())
        for (auto& [name, value] : h->items())
          if (value.is_string()) r.headers[name] = value.get<std::string>();
    }
    seen.push_back(std::move(r));
  }
  return seen;
}

namespace {

void requestsFailure(const RequestBlock& b, std::optional<size_t> marked, const std::string& why,
                     const std::vector<SeenRequest>& seen, const fs::path& caseFile,
                     const fs::path& root) {
  std::set<std::string> shownHeaders;  // the headers the block looks at
  std::ostringstream m;
  m << caseFile.filename().string() << ": requests: " << b.directive << ": " << why << "\n--- expected\n";
  for (size_t i = 0; i < b.entries.size(); ++i) {
    const auto& e = b.entries[i];
    // An unset marked equals no index, so a count failure marks no entry. The mark and width 5
    // line up with the width 6 of the log lines below.
    m << (marked == i ? ">" : " ") << std::setw(5) << i + 1 << "  " << printable(e.text) << "\n";
    for (const auto& h : e.headers) {
      m << "          " << printable(h.text) << "\n";
      shownHeaders.insert(h.name);
    }
  }
  m << "--- requests log\n";
  constexpr size_t kShownRequests = 300;
  // The limit shortens the message only; the matching has already seen the whole log.
  for (size_t r = 0; r < seen.size() && r < kShownRequests; ++r) {
    const auto& q = seen[r];
    m << std::setw(6) << r + 1 << "  " << q.server << " " << q.method << " " << printable(q.target) << "\n";
    for (const auto& [name, value] : q.headers)
      if (shownHeaders.count(name)) m << "          " << name << ": " << printable(value) << "\n";
  }
  if (seen.size() > kShownRequests) m << "(" << seen.size() - kShownRequests << " more)\n";
  if (seen.empty()) m << "(empty)\n";
  ADD_FAILURE_AT(caseFile.c_str(), 1) << m.str() << "--- working directory kept: " << root.string();
}

}  // namespace

// Each block is checked against the whole log, on its own.
void checkRequests(const std::vector<RequestBlock>& blocks, const fs::path& caseFile, const fs::path& root) {
  const std::vector<SeenRequest> seen = readRequestsLog(root / "requests.log");
  for (const auto& b : blocks) {
    const size_t n = b.entries.size();
    // Holds indexes into the log, in log order. Header checks are part of a match, so a request
    // that fails them stays out and does not count against "only" either.
    std::vector<size_t> pool;  // the requests the block may use
    for (size_t r = 0; r < seen.size(); ++r) {
      const bool relevant =
          std::any_of(b.entries.begin(), b.entries.end(), [&](const RequestEntry& e) { return e.matches(seen[r]); });
      if (relevant) pool.push_back(r);
    }
    std::optional<size_t> marked;  // the entry the message is about
    std::string why;
    auto countWhy = [&] {
      return std::to_string(pool.size()) + " requests match these " + std::to_string(n) + " entries";
    };
    if (b.mode == RequestBlock::None) {
      for (size_t i = 0; i < n && !marked; ++i)
        for (size_t r : pool)
          if (b.entries[i].matches(seen[r])) {
            marked = i;
            why = "request " + std::to_string(r + 1) + " matches entry " + std::to_string(i + 1);
            break;
          }
    } else if (b.mode == RequestBlock::InOrder) {
      // With entries A, B and a pool of B, A, B, entry A takes the second request and B the third;
      // the first is passed over and matters only to "only".
      size_t next = 0;  // earliest match first: finds the order if there is one
      for (size_t i = 0; i < n && !marked; ++i) {
        while (next < pool.size() && !b.entries[i].matches(seen[pool[next]])) ++next;
        if (next == pool.size()) {
          marked = i;
          why = "entry " + std::to_string(i + 1) + " has no request after those of the entries above it";
        }
        // After a miss this steps past the end, but marked is set and stops the loop before next
        // is used again.
        ++next;
      }
      // With the counts equal, the n requests found in order are all that fit.
      if (!marked && b.only && pool.size() != n) why = countWhy();
    } else {
      // Entries may overlap (one request may fit several): a matching, not a first fit.
      std::vector<std::optional<size_t>> owner(pool.size());  // the entry that holds each request
      for (size_t i = 0; i < n && !marked; ++i) {
        std::vector<bool> visited(pool.size());
        // Finds an augmenting path: an entry may take a held request if the holder can move to
        // another. With entries "*" and "/a" and requests /a and /b, "*" first takes /a, then
        // moves to /b when "/a" needs it. visited keeps the recursion from going round in circles.
        // It is a std::function because the lambda calls itself.
        std::function<bool(size_t)> place = [&](size_t entry) {
          for (size_t k = 0; k < pool.size(); ++k) {
            if (visited[k] || !b.entries[entry].matches(seen[pool[k]])) continue;
            visited[k] = true;
            if (!owner[k] || place(*owner[k])) {
              owner[k] = entry;
              return true;
            }
          }
          return false;
        };
        // Every possible move has been tried, so no other assignment could hold this entry along
        // with those above it.
        if (!place(i)) {
          marked = i;
          why = "entry " + std::to_string(i + 1) + " has no request of its own";
        }
      }
      if (!marked && b.only && pool.size() != n) why = countWhy();
    }
    // why decides, not marked, since a wrong count concerns no single entry.
    if (!why.empty()) requestsFailure(b, marked, why, seen, caseFile, root);
  }
}

}  // namespace vantor::e2e
