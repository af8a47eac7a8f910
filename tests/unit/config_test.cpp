/*
 * Feeds JSON documents to Decode and checks its two results: the optional error text it returns
 * and the record it fills in place. The two are separate, since a document with one bad value
 * still sets the good fields while an error comes back. A table covers key matching, duplicates,
 * nulls, wrong types and malformed input; a second test pins the exact wording of three messages.
 */
#include <gtest/gtest.h>

#include "config/config.h"

using vantor::config::Decode;
using vantor::config::ServerConfigRecord;

TEST(ConfigDecode, Rules) {
  struct Case {
    const char* name;
    std::string doc;
    // True does not imply an untouched record: the row that gives IsCluster as text wants an error
    // and still finds HttpsHost filled in.
    bool wantError;
    std::function<void(const ServerConfigRecord&)> check;
  };
  // Rows with a NUL pass an explicit length, because building a string from a plain literal stops
  // at the first NUL. The first such row is 21 bytes of object, 1 NUL and 4 of junk, so 26; the
  // count must follow any change to the text.
  const Case cases[] = {
      {"keys ignore letter case", R"({"httphost":"http://a","ISCLUSTER":true,"testtype":"ALL"})", false,
       [](const ServerConfigRecord& c) {
         EXPECT_EQ(c.HttpHost, "http://a");
         EXPECT_TRUE(c.IsCluster);
         EXPECT_EQ(c.TestType, "ALL");
       }},
      {"later duplicate wins across letter case", R"({"HttpHost":"1","httphost":"2","HTTPHOST":"3","HttpHost":"4"})",
       false, [](const ServerConfigRecord& c) { EXPECT_EQ(c.HttpHost, "4"); }},
      {"wrong type is not taken, others are", R"({"IsCluster":"true","HttpHost":5,"HttpsHost":"https://b"})", true,
       [](const ServerConfigRecord& c) {
         EXPECT_FALSE(c.IsCluster);
         EXPECT_EQ(c.HttpHost, "");
         EXPECT_EQ(c.HttpsHost, "https://b");
       }},
      {"null leaves the field alone", R"({"HttpHost":"x","HttpHost":null,"Echo":null})", false,
       [](const ServerConfigRecord& c) { EXPECT_EQ(c.HttpHost, "x"); }},
      {"unknown keys and nested values ignored", R"({"Other":{"HttpHost":"no"},"Binary":"b:1"})", false,
       [](const ServerConfigRecord& c) {
         EXPECT_EQ(c.HttpHost, "");
         EXPECT_EQ(c.Binary, "b:1");
       }},
      {"invalid JSON sets nothing", R"({"HttpHost":"x",})", true,
       [](const ServerConfigRecord& c) { EXPECT_EQ(c.HttpHost, ""); }},
      {"top level list sets nothing", R"([{"HttpHost":"x"}])", true,
       [](const ServerConfigRecord& c) { EXPECT_EQ(c.HttpHost, ""); }},
      {"byte-order mark sets nothing", "\xEF\xBB\xBF{\"HttpHost\":\"x\"}", true,
       [](const ServerConfigRecord& c) { EXPECT_EQ(c.HttpHost, ""); }},
      {"empty input", "", true, [](const ServerConfigRecord& c) { EXPECT_EQ(c.HttpHost, ""); }},
      {"deep nesting is refused", "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}", true,
       [](const ServerConfigRecord&) {}},
      {"NUL after the object sets nothing", std::string("{\"TestType\":\"BINARY\"}\0junk", 26), true,
       [](const ServerConfigRecord& c) { EXPECT_EQ(c.TestType, ""); }},
      {"NUL between members sets nothing", std::string("{\"TestType\":\"ALL\",\0\"Echo\":true}", 31), true,
       [](const ServerConfigRecord& c) { EXPECT_EQ(c.TestType, ""); }},
      {"object value for a text field", R"({"LogPath":{"a":1},"LogLevel":"release"})", true,
       [](const ServerConfigRecord& c) {
         EXPECT_EQ(c.LogPath, "");
         EXPECT_EQ(c.LogLevel, "release");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record per row, so that a value left by an earlier row cannot satisfy a check.
    ServerConfigRecord cfg;
    auto err = Decode(c.doc, "./config/config.json", cfg);
    EXPECT_EQ(err.has_value(), c.wantError) << (err ? *err : "");
    c.check(cfg);
  }
}

TEST(ConfigDecode, ErrorMessagesNameTheFileAndTheReason) {
  ServerConfigRecord cfg;
  EXPECT_EQ(*Decode("", "./config/config.json", cfg), "decode ./config/config.json: unexpected end of JSON input");
  auto e = Decode(R"({"IsCluster":"true"})", "./config/config.json", cfg);
  // Stops the test before the dereference below if no error came back.
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "decode ./config/config.json: cannot unmarshal string into field IsCluster of type bool");
  // Length 3 keeps the NUL in the input. The braces take offsets 0 and 1, so the message gives
  // offset 2.
  EXPECT_EQ(*Decode(std::string("{}\0", 3), "./config/config.json", cfg),
            "decode ./config/config.json: invalid character NUL at offset 2");
}
