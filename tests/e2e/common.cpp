#include "common.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantor::e2e {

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

// The first control character in `s` other than tab and a line end ("\n",
// "\r\n"): C0, DEL, or C1 (U+0080-U+009F in UTF-8).
std::optional<size_t> rawControlAt(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\t' || c == '\n' || (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) continue;
    if (c < 0x20 || c == 0x7f) return i;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80)
      return i;
  }
  return std::nullopt;
}

}  // namespace vantor::e2e
