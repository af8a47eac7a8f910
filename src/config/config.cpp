#include "config/config.h"

#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

#include "os/files.h"

namespace vantor::config {


namespace {

using Json = nlohmann::json;

enum class Kind { Null, Bool, Number, String, Object, Array };

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Object: return "object";
    case Kind::Array: return "array";
  }
  return "value";
}

// text is filled only for strings and flag only for booleans. Numbers keep just their kind,
// because no field takes one.
struct Member {
  std::string key;
  Kind kind = Kind::Null;
  std::string text;
  bool flag = false;
};

// Collects the top-level members in document order, duplicates kept, so the
// later of two keys that differ only in letter case can win. Nested values are
// only noted by their kind. Depth is bounded: this is outside input.
class TopLevelCollector : public nlohmann::json_sax<Json> {
 public:
  std::vector<Member> members;
  bool topIsObject = false;
  bool topIsNull = false;
  Kind topKind = Kind::Null;
  bool tooDeep = false;

  // Returning true from a callback lets the parser go on; returning false stops it and makes
  // sax_parse return false.
  bool null() override { return scalar(Kind::Null, {}, false); }
  bool boolean(bool v) override { return scalar(Kind::Bool, {}, v); }
  bool number_integer(number_integer_t) override { return scalar(Kind::Number, {}, false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::Number, {}, false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Number, {}, false); }
  bool string(string_t& v) override { return scalar(Kind::String, v, false); }
  bool binary(binary_t&) override { return scalar(Kind::String, {}, false); }
  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_object() override { --depth_; return true; }
  bool end_array() override { --depth_; return true; }
  bool key(string_t& k) override {
    // depth_ counts the open containers, so 1 means directly inside the top-level value. In
    // {"a":{"b":1}} the key "a" is kept and "b", at depth 2, is passed over.
    if (depth_ == 1) pendingKey_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }
  std::string error;

 private:
  // 256 open containers are accepted; opening the 257th stops the parse.
  static constexpr int kMaxDepth = 256;
  int depth_ = 0;
  std::string pendingKey_;

  // Elements of a top-level array also arrive at depth 1, with an empty key. They do no harm,
  // since Decode refuses a top level that is not an object before it looks at members.
  bool scalar(Kind k, const std::string& text, bool flag) {
    if (depth_ == 0) {
      topKind = k;
      topIsNull = k == Kind::Null;
    } else if (depth_ == 1) {
      members.push_back({pendingKey_, k, text, flag});
    }
    return true;
  }
  // The member is recorded before the depth rises, so Decode can still report an object or array
  // given for a plain field.
  bool open(Kind k) {
    if (depth_ == 0) {
      topKind = k;
      topIsObject = k == Kind::Object;
    } else if (depth_ == 1) {
      members.push_back({pendingKey_, k, {}, false});
    }
    if (++depth_ > kMaxDepth) {
      // Stopping here does not go through parse_error and leaves error empty, so the flag is what
      // tells Decode the reason.
      tooDeep = true;
      return false;
    }
    return true;
  }
};

// Folds ASCII letters only: "httphost" equals "HttpHost", while other bytes must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The alternative that the member pointer holds also decides which JSON type the field accepts.
struct Field {
  const char* name;
  std::variant<std::string ServerConfigRecord::*, bool ServerConfigRecord::*> ptr;
};

// A record field without a row here is ignored by Decode. LogOutToStd is a string field, so the
// JSON value has to be "true" in quotes; a bare true is reported as a wrong type.
const Field kFields[] = {
    {"LogLevel", &ServerConfigRecord::LogLevel},       {"LogPath", &ServerConfigRecord::LogPath},
    {"LogOutToStd", &ServerConfigRecord::LogOutToStd}, {"HttpHost", &ServerConfigRecord::HttpHost},
    {"HttpsHost", &ServerConfigRecord::HttpsHost},     {"AccessKey", &ServerConfigRecord::AccessKey},
    {"SecretKey", &ServerConfigRecord::SecretKey},     {"IsCertified", &ServerConfigRecord::IsCertified},
    {"WebSocket", &ServerConfigRecord::WebSocket},     {"Binary", &ServerConfigRecord::Binary},
    {"TestType", &ServerConfigRecord::TestType},       {"Echo", &ServerConfigRecord::Echo},
    {"IsCluster", &ServerConfigRecord::IsCluster},     {"PathPrefix", &ServerConfigRecord::PathPrefix},
};

std::string cleanParseError(std::string what) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." -> from "line"
  auto pos = what.find("at line");
  // Drops the library's own prefix up to the position; text without a position is returned
  // unchanged.
  if (pos != std::string::npos) return "syntax error " + what.substr(pos);
  return what;
}

}  // namespace

std::optional<std::string> Decode(std::string_view data, std::string_view source, ServerConfigRecord& cfg) {
  const std::string prefix = "decode " + std::string(source) + ": ";
  if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xEF &&
      static_cast<unsigned char>(data[1]) == 0xBB && static_cast<unsigned char>(data[2]) == 0xBF)
    return prefix + "invalid character at offset 0: the file starts with a UTF-8 byte-order mark; save it without one";
  if (data.find_first_not_of(" \t\r\n") == std::string_view::npos) return prefix + "unexpected end of JSON input";

  // The parser would stop at a NUL byte and take the text before it.
  if (auto nul = data.find('\0'); nul != std::string_view::npos)
    return prefix + "invalid character NUL at offset " + std::to_string(nul);

  TopLevelCollector sax;
  bool ok = Json::sax_parse(data.begin(), data.end(), &sax);
  // Has to come before the general failure test, whose error text is empty in this case.
  if (sax.tooDeep) return prefix + "nested too deep";
  if (!ok) return prefix + cleanParseError(sax.error);
  if (sax.topIsNull) return std::nullopt;  // "null" sets nothing and is no error
  if (!sax.topIsObject) return prefix + "cannot unmarshal " + kindName(sax.topKind) + " into the configuration object";

  // Keeps only the first type error, while the loop goes on to take the remaining members.
  std::optional<std::string> firstError;
  for (const auto& m : sax.members) {
    for (const auto& f : kFields) {
      if (!equalFold(m.key, f.name)) continue;
      // Null does not reset anything: a value set by an earlier duplicate of the key stays.
      if (m.kind == Kind::Null) break;
      if (auto p = std::get_if<std::string ServerConfigRecord::*>(&f.ptr)) {
        if (m.kind == Kind::String) {
          cfg.*(*p) = m.text;
        } else if (!firstError) {
          firstError = prefix + "cannot unmarshal " + kindName(m.kind) + " into field " + f.name + " of type string";
        }
      } else {
        auto b = std::get<bool ServerConfigRecord::*>(f.ptr);
        if (m.kind == Kind::Bool) {
          cfg.*b = m.flag;
        } else if (!firstError) {
          firstError = prefix + "cannot unmarshal " + kindName(m.kind) + " into field " + f.name + " of type bool";
        }
      }
      break;
    }
  }
  return firstError;
}

std::vector<std::string> Init(const std::string& filePath, ServerConfigRecord& cfg) {
  std::string error;
  std::string data;
  std::vector<std::string> errors;
  if (auto content = os::readFile(filePath, error)) {
    data = std::move(*content);
  } else {
    errors.push_back(error);
  }
  if (auto err = Decode(data, filePath, cfg)) errors.push_back(*err);
  return errors;
}

}  // namespace vantor::config
