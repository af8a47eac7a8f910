// The json section: expectation lines at JSON pointers, the document's
// parse, and the schema validation through python3's jsonschema.
#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "json_section.h"

namespace vantor::e2e {
namespace {

// Read by the tests below without being changed. Its members are chosen for the awkward cases:
// keys holding `/`, `~` or a space, a member that is null in one check and missing in the other,
// an array to index, and text outside ASCII.
const nlohmann::json kDoc = nlohmann::json::parse(R"({
  "summary": {"failed": 2, "passed": 10, "ratio": 0.5},
  "checks": [{"name": "http host", "ok": true, "error": null}, {"name": "a/b", "ok": false}],
  "a/b": {"m~n": "x"},
  "with space": 1,
  "text": "状态:正常"
})");

TEST(RunnerJson, Expectations) {
  struct Case {
    const char* line;
    bool holds;
  };
  // In a pointer `~1` stands for `/` and `~0` for `~`, so `/a~1b/m~0n` reaches member `m~n` of
  // `a/b`. Objects compare whole but in any member order, which is why leaving out `ratio` fails.
  // A null member counts as present, and `01` is no array index, so nothing is found there.
  const Case cases[] = {
      {"/summary/failed = 2", true},
      {"/summary/failed = 2.0", true},  // equal as JSON values
      {"/summary/failed = 3", false},
      {"/summary/failed = \"2\"", false},
      {"/summary/ratio = 0.5", true},
      {"/summary = {\"ratio\": 0.5, \"passed\": 10, \"failed\": 2}", true},
      {"/summary = {\"passed\": 10, \"failed\": 2}", false},
      {"/checks/0/name = \"http host\"", true},
      {"/checks/1/ok = false", true},
      {"/checks/0/error = null", true},
      {"/checks/0/name ~ http.*", true},
      {"/checks/0/name ~ http", false},  // the whole string
      {"/checks/0/name ~ h[a-z]+ host", true},
      {"/summary/failed ~ 2", false},  // not a string
      {"/text ~ 状态:.*", true},
      {"/checks/0/error absent", false},  // there, as null
      {"/checks/1/error absent", true},
      {"/checks/5 absent", true},
      {"/checks/5/name = \"x\"", false},
      {"/nothing/deeper absent", true},
      {"/summary absent", false},
      {"/a~1b/m~0n = \"x\"", true},
      {"/with space = 1", true},
      {"/checks/1/name = \"a/b\"", true},
      {"/checks/0/name = \"a = b\"", false},
      {"/checks/01/name absent", true},
  };
  for (const auto& c : cases) {
    // An empty result means the expectation holds, hence the `!why` below. The EXPECT lets the
    // remaining rows run after a mismatch.
    const auto why = jsonMismatch(parseJsonExpectation(c.line), kDoc);
    EXPECT_EQ(!why, c.holds) << c.line << ": " << why.value_or("holds");
  }
}

TEST(RunnerJson, TheOperatorFollowsThePointer) {
  struct Case {
    const char* line;
    const char* pointer;
    JsonExpectation::Kind kind;
  };
  // The pointer may itself contain blanks, `=` or the word `absent`. The split falls at the first
  // operator that stands between blanks: `/a=b = 1` keeps `/a=b` as its pointer, and `/a ~ x ~ y`
  // ends the pointer at the first `~`.
  const Case cases[] = {
      {"/a = 1", "/a", JsonExpectation::Equals},
      {"/a\t=\t1", "/a", JsonExpectation::Equals},
      {"/with space = 1", "/with space", JsonExpectation::Equals},
      {"/a = \"x = y\"", "/a", JsonExpectation::Equals},
      {"/a ~ x ~ y", "/a", JsonExpectation::Matches},
      {"/a absent", "/a", JsonExpectation::Absent},
      {"/absent absent", "/absent", JsonExpectation::Absent},
      {"/a=b = 1", "/a=b", JsonExpectation::Equals},
  };
  for (const auto& c : cases) {
    const auto e = parseJsonExpectation(c.line);
    EXPECT_EQ(e.pointer.to_string(), c.pointer) << c.line;
    EXPECT_EQ(e.kind, c.kind) << c.line;
  }
  // What follows the first operator stays in one piece, even when it contains the operator again.
  EXPECT_EQ(parseJsonExpectation("/a = \"x = y\"").value, "x = y");
  EXPECT_EQ(parseJsonExpectation("/a ~ x ~ y").pattern, "x ~ y");
}

TEST(RunnerJson, BadExpectationsAreCaseErrors) {
  // Covers missing, malformed and surplus values, a broken pattern, the invalid pointer escape
  // `~2`, unknown or missing operators, and lines without a pointer.
  const char* lines[] = {
      "summary/failed = 2",  // no leading slash
      "/a =",        "/a = ",   "/a = {bad", "/a = 1 2", "/a ~ (", "/a/~2 = 1", "/a", "/a is 2", "/a absent x",
      "/a == 1",     "= 1",     "",
  };
  // An exception of another type, such as one let through from the JSON or regex library, would
  // fail here too.
  for (const char* line : lines) EXPECT_THROW(parseJsonExpectation(line), CaseError) << line;
}

TEST(RunnerJson, MismatchShowsExpectedAndActual) {
  auto why = jsonMismatch(parseJsonExpectation("/summary/failed = 3"), kDoc);
  // The ASSERT must come before the dereference, since an empty optional has no message to read.
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "/summary/failed: expected 3, got 2");
  why = jsonMismatch(parseJsonExpectation("/checks/0/name ~ x.*"), kDoc);
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "/checks/0/name: expected a string matching \"x.*\", got \"http host\"");
  why = jsonMismatch(parseJsonExpectation("/summary absent"), kDoc);
  ASSERT_TRUE(why);
  // The object is printed compactly, with its members in the key order in which nlohmann::json
  // stores them.
  EXPECT_EQ(*why, "/summary: expected nothing, got {\"failed\":2,\"passed\":10,\"ratio\":0.5}");
  why = jsonMismatch(parseJsonExpectation("/summary/skipped = 0"), kDoc);
  ASSERT_TRUE(why);
  // A missing member is told apart from a null one in the message, and it does not equal 0.
  EXPECT_EQ(*why, "/summary/skipped: expected 0, got nothing (no such member)");
}

TEST(RunnerJson, Section) {
  Substitutions subst;
  subst.workdir = "/w";
  // The first line that is neither blank nor a comment names the source, here `-` with its blanks
  // trimmed. Of the other lines three remain: the substituted `/dir`, the Linux variant of `/os`,
  // and `/gone`. The test thus expects to run with Linux as the platform.
  const JsonSection s = parseJsonSection(
      {"# the file first", "", "  -  ", "/dir = \"${workdir}/x\"", "@@windows /os = \"windows\"",
       "@@linux /os = \"linux\"", "  # a comment", "/gone absent"},
      subst);
  EXPECT_TRUE(s.fromStdout());
  // Stops the test before the indexing below if a line was lost.
  ASSERT_EQ(s.expectations.size(), 3u);
  EXPECT_EQ(s.expectations[0].value, "/w/x");
  EXPECT_EQ(s.expectations[1].value, "linux");
  EXPECT_EQ(s.expectations[2].kind, JsonExpectation::Absent);
  EXPECT_EQ(parseJsonSection({"report.json"}, subst).file, "report.json");
  EXPECT_FALSE(parseJsonSection({"report.json"}, subst).fromStdout());
  EXPECT_THROW(parseJsonSection({"", "# nothing"}, subst), CaseError);
  // A bad expectation makes the whole section fail at parse time, before any document is read.
  EXPECT_THROW(parseJsonSection({"report.json", "/a ="}, subst), CaseError);
}

TEST(RunnerJson, OneDocumentOnly) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Whitespace around the document is fine, but a second value or stray text after it is not.
  // nlohmann's parser skips a leading byte order mark on its own, so the row with one holds
  // parseDocument to a stricter rule than the library's.
  const Case cases[] = {
      {"{\"a\": 1}", true},
      {"\n  {\"a\": 1}\r\n\n", true},
      {"[1, 2]", true},
      {"", false},
      {"  \n", false},
      {"{\"a\": 1} {\"b\": 2}", false},
      {"{\"a\": 1}\n{\"b\": 2}\n", false},
      {"{\"a\": 1}x", false},
      {"[1, 2,]", false},
      {"{\"a\": NaN}", false},
      {"\xEF\xBB\xBF{\"a\": 1}", false},
      {"{\"a\": \"\xff\"}", false},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(parseDocument(c.text)) << c.text;
    } else {
      EXPECT_THROW(parseDocument(c.text), CaseError) << c.text;
    }
  }
}

TEST(RunnerJson, SchemaValidation) {
  // The validation needs python3 with its jsonschema module. Each `write` result is passed on as
  // the path of the file to use.
  test_support::TempDir dir("vantor-e2e-schema-");
  const std::string schema = dir.write("schema.json", R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "type": "object",
    "required": ["summary"],
    "additionalProperties": false,
    "properties": {
      "summary": {"type": "object", "properties": {"failed": {"type": "integer", "minimum": 0}}},
      "list": {"type": "array", "prefixItems": [{"type": "string"}]}
    }
  })");
  // prefixItems constrains only the first element here, so the number in second place is valid.
  EXPECT_EQ(schemaErrors(schema, dir.write("good.json", R"({"summary": {"failed": 0}, "list": ["x", 1]})")),
            std::nullopt);
  // Three independent faults in one document: a negative count, a number where the list wants a
  // string, and an undeclared member. Stopping at the first fault would fail the checks below.
  const auto errors = schemaErrors(schema, dir.write("bad.json", R"({"summary": {"failed": -1}, "list": [1], "extra": 1})"));
  ASSERT_TRUE(errors);
  // every error, each with where it is in the document
  EXPECT_NE(errors->find("/summary/failed: -1 is less than the minimum of 0"), std::string::npos) << *errors;
  EXPECT_NE(errors->find("/list/0: 1 is not of type 'string'"), std::string::npos) << *errors;
  EXPECT_NE(errors->find("'extra' was unexpected"), std::string::npos) << *errors;
  EXPECT_TRUE(schemaErrors(schema, dir.write("missing.json", "{}")));

  // The draft the schema names: prefixItems means nothing to draft 7.
  const std::string draft7 = dir.write(
      "draft7.json",
      R"({"$schema": "http://json-schema.org/draft-07/schema#", "type": "array", "prefixItems": [{"type": "string"}]})");
  // The same `[1]` was an error under the 2020-12 schema above, so passing here shows that the
  // validator follows `$schema`.
  EXPECT_EQ(schemaErrors(draft7, dir.write("list.json", "[1]")), std::nullopt);

  // A schema that cannot be used throws instead of returning errors, so it is not mistaken for a
  // faulty document. good.json was written above and exists, which leaves the schema as the cause
  // in these three calls.
  EXPECT_THROW(schemaErrors(dir.write("unknown.json", R"({"$schema": "https://example.invalid/my-draft"})"),
                            dir.path() / "good.json"),
               CaseError);
  EXPECT_THROW(schemaErrors(dir.write("broken.json", R"({"type": 12})"), dir.path() / "good.json"), CaseError);
  EXPECT_THROW(schemaErrors(dir.path() / "no-such-schema.json", dir.path() / "good.json"), CaseError);
}

}  // namespace
}  // namespace vantor::e2e
