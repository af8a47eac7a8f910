#pragma once
// The "json" section: a JSON document the program wrote (a file, or its
// standard output), valid against the report schema, and the values a case
// expects at JSON pointers in it.

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "case_file.h"
#include "common.h"

namespace vantor::e2e {

// One expectation line of the section:
//   POINTER = VALUE   the value at POINTER equals the JSON text VALUE (1 equals 1.0)
//   POINTER ~ REGEX   the value at POINTER is a string the ECMAScript REGEX matches whole
//   POINTER absent    the document has nothing at POINTER
// POINTER is a JSON pointer ("/summary/failed", "~1" for "/", "~0" for "~").
struct JsonExpectation {
  enum Kind { Equals, Matches, Absent };
  Kind kind = Equals;
  nlohmann::json::json_pointer pointer;
  nlohmann::json value;  // Equals
  std::string pattern;   // Matches
  std::regex re;         // Matches
  std::string text;      // as written, for messages
};

// A mistake in the line throws CaseError.
JsonExpectation parseJsonExpectation(const std::string& line);

// Why the expectation does not hold in `doc` (the expected and the actual
// value), or nothing when it holds.
std::optional<std::string> jsonMismatch(const JsonExpectation& e, const nlohmann::json& doc);

struct JsonSection {
  std::string file;  // relative to the working directory; "-" for standard output
  std::vector<JsonExpectation> expectations;
  bool fromStdout() const { return file == "-"; }
};

// The first line names the file, the others are expectations; blank lines
// and lines starting with `#` are skipped, `@@linux ` / `@@windows ` mark
// lines for one platform.
JsonSection parseJsonSection(const std::vector<std::string>& lines, const Substitutions& subst);

// The document's text as JSON (one document, whitespace around it allowed,
// no byte order mark); a parse error throws CaseError with the reason.
nlohmann::json parseDocument(const std::string& text);

// Validates the document in `document` against the JSON Schema `schema`
// with /usr/bin/python3 and its jsonschema module (the draft the schema's
// $schema names, 2020-12 without one). Returns every validation error, one
// per line, or nothing when the document is valid. Throws CaseError when
// the validation cannot run (no python3, no jsonschema module, a bad schema).
std::optional<std::string> schemaErrors(const fs::path& schema, const fs::path& document);

}  // namespace vantor::e2e
