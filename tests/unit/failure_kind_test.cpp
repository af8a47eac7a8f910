// The failure kinds are one closed list: every kind has its own stable name,
// the report schema lists exactly those names, and every kind of the
// network layer maps to the kind of the same name.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "results/check_result.h"
#include "net/net_failure.h"

namespace vantor::probes {
namespace {

std::set<std::string> schemaKinds() {
  std::ifstream in(std::string(VANTOR_SOURCE_DIR) + "/schema/report.schema.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto schema = nlohmann::json::parse(text.str());
  std::set<std::string> names;
  // The one "kind" property of the schema, wherever it sits.
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
    if (j.is_object()) {
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() == "kind" && it->is_object() && it->contains("enum"))
          for (const auto& n : (*it)["enum"]) names.insert(n.get<std::string>());
        walk(*it);
      }
    } else if (j.is_array()) {
      for (const auto& e : j) walk(e);
    }
  };
  walk(schema);
  return names;
}

TEST(FailureKinds, EveryKindHasItsOwnNameAndTheSchemaListsExactlyThose) {
  std::set<std::string> names;
  EXPECT_EQ(results::failureKindName(results::FailureKind::None), "");
  for (int k = 1; k <= static_cast<int>(results::kLastFailureKind); ++k) {
    const std::string name(results::failureKindName(static_cast<results::FailureKind>(k)));
    EXPECT_FALSE(name.empty()) << "kind " << k;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << name;
    EXPECT_TRUE(names.insert(name).second) << name << " names two kinds";
  }
  EXPECT_EQ(schemaKinds(), names);
}

TEST(FailureKinds, NetworkKindsKeepTheirNames) {
  using net::NetFailure;
  for (int n = static_cast<int>(NetFailure::None); n <= static_cast<int>(NetFailure::Other); ++n) {
    const auto net = static_cast<NetFailure>(n);
    if (net == NetFailure::None) {
      EXPECT_EQ(results::failureKindOf(net), results::FailureKind::None);
      continue;
    }
    EXPECT_EQ(results::failureKindName(results::failureKindOf(net)), net::failureName(net)) << n;
  }
}

}  // namespace
}  // namespace vantor::probes
