/*
 * Turns a json section into expectations and holds a document against them and against a JSON
 * schema. parseJsonSection() leaves the file name and line filtering to parseFileSection(), then
 * parseJsonExpectation() prepares the pointer, value or regular expression of each line, so that
 * mistakes show before any comparison. jsonMismatch() and schemaErrors() return nothing when the
 * document fits and a message when it does not. CaseError is kept for input that cannot be parsed
 * and for a validation that could not be carried out.
 */
#include "json_section.h"

#include <sys/wait.h>
#include <unistd.h>

#include "process.h"

namespace vantor::e2e {

using namespace std::chrono_literals;

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr auto kValidationTime = 60s;

// argv[1] the schema, argv[2] the document. Exit 0 valid, 1 invalid (the
// errors on standard output, one a line), 3 no jsonschema module, 4 a schema
// the module cannot use.
constexpr const char* kValidate = R"py(
import json, sys
sys.stdout.reconfigure(encoding="utf-8", errors="backslashreplace")
sys.stderr.reconfigure(encoding="utf-8", errors="backslashreplace")
try:
    from jsonschema import validators
    from jsonschema.exceptions import SchemaError
except ImportError as e:
    print(e, file=sys.stderr)
    sys.exit(3)
with open(sys.argv[1], encoding="utf-8") as f:
    schema = json.load(f)
with open(sys.argv[2], encoding="utf-8") as f:
    document = json.load(f)
cls = validators.validator_for(schema, default=None)
if cls is None:
    if isinstance(schema, dict) and "$schema" in schema:
        print("the schema names a draft this jsonschema does not know: %r" % schema["$schema"], file=sys.stderr)
        sys.exit(4)
    cls = validators.Draft202012Validator
try:
    cls.check_schema(schema)
except SchemaError as e:
    print("the schema is not valid against its draft: %s" % e.message, file=sys.stderr)
    sys.exit(4)
def pointer(path):
    return "".join("/" + str(p).replace("~", "~0").replace("/", "~1") for p in path)
errors = [(pointer(e.absolute_path), e.message, pointer(e.absolute_schema_path))
          for e in cls(schema).iter_errors(document)]
for where, message, rule in sorted(errors):
    print("%s: %s (schema %s)" % (where or "(the document)", message, rule))
sys.exit(1 if errors else 0)
)py";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Used for messages, so invalid UTF-8 is replaced; the default error handler would throw instead.
std::string dumped(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

JsonExpectation parseJsonExpectation(const std::string& line) {
  JsonExpectation e;
  e.text = line;
  // The pointer runs to the first blank that an operator follows (a pointer
  // may hold blanks of its own).
  std::string pointer, arg;
  bool found = false;
  // In "/a b = 1" the blank at index 2 is followed by "b = 1", which is no operator, so the search
  // goes on; the blank at 4 is followed by "= 1", giving the pointer "/a b" and the argument "1".
  // The first operator found wins.
  for (size_t i = line.find_first_of(" \t"); i != std::string::npos && !found;
       i = line.find_first_of(" \t", i + 1)) {
    const size_t at = line.find_first_not_of(" \t", i);
    if (at == std::string::npos) break;
    const std::string rest = line.substr(at);
    // The operator needs a blank after it, so "/a =1" is refused.
    if ((rest[0] == '=' || rest[0] == '~') && rest.size() > 1 && isBlank(rest[1])) {
      e.kind = rest[0] == '=' ? JsonExpectation::Equals : JsonExpectation::Matches;
      arg = rest.substr(1);
      // If only blanks follow the operator, the search gives npos and erase() empties arg, which
      // the check after the loop reports.
      arg.erase(0, arg.find_first_not_of(" \t"));
    } else if (rest == "absent") {
      e.kind = JsonExpectation::Absent;
    } else {
      continue;
    }
    pointer = line.substr(0, i);
    found = true;
  }
  if (!found || (e.kind != JsonExpectation::Absent && arg.empty()))
    throw CaseError("json: an expectation is POINTER = VALUE, POINTER ~ REGEX or POINTER absent: " + shown(line));
  // The empty pointer, which stands for the whole document, is therefore not accepted.
  if (pointer.empty() || pointer[0] != '/') throw CaseError("json: a pointer starts with /: " + shown(line));
  try {
    e.pointer = nlohmann::json::json_pointer(pointer);
  } catch (const nlohmann::json::exception& ex) {
    throw CaseError("json: bad pointer " + shown(pointer) + " (" + ex.what() + ")");
  }
  if (e.kind == JsonExpectation::Equals) {
    try {
      // The value has to be JSON, so an expected string is written with its quotes.
      e.value = nlohmann::json::parse(arg);
    } catch (const nlohmann::json::exception& ex) {
      throw CaseError("json: the value is not JSON: " + shown(arg) + " (" + ex.what() + ")");
    }
  } else if (e.kind == JsonExpectation::Matches) {
    e.pattern = arg;
    try {
      e.re = std::regex(arg, std::regex::ECMAScript);
    } catch (const std::regex_error& ex) {
      throw CaseError("json: bad regular expression " + shown(arg) + ": " + ex.what());
    }
  }
  return e;
}

// A member that is null still exists: it fails "absent" and satisfies "= null".
std::optional<std::string> jsonMismatch(const JsonExpectation& e, const nlohmann::json& doc) {
  const std::string where = e.pointer.to_string();
  const std::string wanted = e.kind == JsonExpectation::Equals    ? dumped(e.value)
                             : e.kind == JsonExpectation::Matches ? "a string matching " + shown(e.pattern)
                                                                  : "nothing";
  // Asked first because at() would throw for a member that is not there.
  if (!doc.contains(e.pointer)) {
    if (e.kind == JsonExpectation::Absent) return std::nullopt;
    return where + ": expected " + wanted + ", got nothing (no such member)";
  }
  const nlohmann::json& actual = doc.at(e.pointer);
  bool ok = false;
  // Numbers compare by value, so 1 equals 1.0, and the order of object members does not matter.
  // For Absent, ok stays false and the member found is reported.
  if (e.kind == JsonExpectation::Equals) ok = actual == e.value;
  // The expression must cover the whole string. A number does not match, even if its digits would.
  if (e.kind == JsonExpectation::Matches) ok = actual.is_string() && std::regex_match(actual.get<std::string>(), e.re);
  if (ok) return std::nullopt;
  return where + ": expected " + wanted + ", got " + dumped(actual);
}

JsonSection parseJsonSection(const std::vector<std::string>& lines, const Substitutions& subst) {
  const FileSection section = parseFileSection(lines, subst, "json");
  JsonSection s;
  s.file = section.file;
  for (const auto& line : section.expectations) s.expectations.push_back(parseJsonExpectation(line));
  return s;
}

nlohmann::json parseDocument(const std::string& text) {
  // The JSON parser skips a leading UTF-8 byte order mark without complaint, so it has to be
  // caught here.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) throw CaseError("the text starts with a byte order mark");
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw CaseError(e.what());
  }
}

std::optional<std::string> schemaErrors(const fs::path& schema, const fs::path& document) {
  const std::string install = ": install python3-jsonschema (scripts/setup)";
  if (access(kPython, X_OK) != 0) throw CaseError(std::string("no ") + kPython + install);
  std::error_code ec;
  if (!fs::is_regular_file(schema, ec)) throw CaseError("no schema at " + schema.string());
  Child python;
  // -I makes Python ignore PYTHON* variables and keeps the working directory, here the document's,
  // off the module path. With -c, the first argument after the script is argv[1].
  python.start({kPython, "-I", "-c", kValidate, schema.string(), document.string()}, baseEnvironment(),
               document.parent_path().string());
  // Waits for the exit and for the end of both pipes, as the exit alone does not mean that the
  // output has been read in full.
  for (auto until = Clock::now() + kValidationTime;
       !(python.checkExited() && python.outEof && python.errEof) && Clock::now() < until;)
    python.pump(until - Clock::now());
  if (!python.exited) throw CaseError("the schema validation did not end within its time");
  // For a process killed by a signal, si_status holds the signal's number. Mapping that to -1
  // keeps signal 1 from being read as exit code 1.
  const int status = python.info.si_code == CLD_EXITED ? python.info.si_status : -1;
  std::string err = python.err;
  // For text that is empty or all blanks, npos + 1 wraps to 0 and the whole string is erased.
  err.erase(err.find_last_not_of(" \n") + 1);
  if (status == 0) return std::nullopt;
  // Python also exits with 1 on an uncaught exception, for instance when the document is not JSON.
  // Its traceback goes to standard error, so empty standard output means a breakdown and not a
  // list of errors.
  if (status == 1 && !python.out.empty()) return python.out;
  if (status == 3) throw CaseError(std::string(kPython) + " has no jsonschema module (" + err + ")" + install);
  // Exit 4 is the script's own refusal of the schema, so it is not called unexpected.
  throw CaseError("the schema validation " + python.describeEnd() + (status == 4 ? "" : " unexpectedly") + ": " + err);
}

}  // namespace vantor::e2e
