// Replays the fuzz inputs kept in the tree through the same bodies the
// libFuzzer targets run: every file under fuzz/regressions/<target>/ (inputs
// that once broke something) and the seed corpus fuzz/corpus/<target>/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "../../fuzz/targets.h"

namespace vantor::fuzz {
// Test names and failure lines show the target by name.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }
}  // namespace vantor::fuzz

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsIn(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string().front() != '.') files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public ::testing::TestWithParam<vantor::fuzz::Target> {};

TEST_P(FuzzReplay, KeptInputsHoldTheProperties) {
  const auto& target = GetParam();
  const fs::path root = fs::path(VANTOR_SOURCE_DIR) / "fuzz";
  auto files = inputsIn(root / "regressions" / target.name);
  auto seeds = inputsIn(root / "corpus" / target.name);
  files.insert(files.end(), seeds.begin(), seeds.end());
  // The seeds are checked in: an empty list means the replay lost its inputs.
  ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << target.name;
  for (const auto& file : files) {
    auto bytes = readBytes(file);
    try {
      target.run(bytes.data(), bytes.size());
    } catch (const vantor::fuzz::PropertyViolation& e) {
      ADD_FAILURE() << file << ": " << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << file << ": unexpected exception: " << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(vantor::fuzz::kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
