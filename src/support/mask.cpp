#include "support/mask.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vantor::support {

namespace {

std::mutex gMutex;
std::vector<std::string>& secrets() {
  static auto* v = new std::vector<std::string>();  // never destroyed: readers may outlive main
  return *v;
}

bool endsValue(char c) {
  switch (c) {
    case '&': case '#': case '"': case '\'': case ' ': case '\t': case '\r': case '\n':
    case '<': case '>': case ',':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string maskQueryCredentials(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"secret_key=", "session_id="};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (auto key : kKeys) {
      if (text.compare(i, key.size(), key) == 0) {
        out.append(key);
        i += key.size();
        size_t end = i;
        while (end < text.size() && !endsValue(text[end])) ++end;
        out.append("***");
        i = end;
        matched = true;
        break;
      }
    }
    if (!matched) out.push_back(text[i++]);
  }
  return out;
}

void rememberSecret(std::string_view value) {
  if (value.size() < kMinSecretLength) return;
  std::lock_guard lock(gMutex);
  auto& v = secrets();
  if (std::find(v.begin(), v.end(), value) == v.end()) v.emplace_back(value);
  // longest first, so a secret that contains another is hidden whole
  std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void forgetSecretsForTest() {
  std::lock_guard lock(gMutex);
  secrets().clear();
}

std::string mask(std::string_view text) {
  // Remembered secrets first: a secret that holds a delimiter (a comma, '&')
  // would otherwise be cut by the query masking and its tail survive.
  std::string out(text);
  {
    std::lock_guard lock(gMutex);
    for (const auto& s : secrets()) {
      size_t pos = 0;
      while ((pos = out.find(s, pos)) != std::string::npos) {
        out.replace(pos, s.size(), "***");
        pos += 3;
      }
    }
  }
  return maskQueryCredentials(out);
}

}  // namespace vantor::support
