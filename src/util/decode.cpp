#include "util/decode.h"

#include <cmath>
#include <limits>

#include "util/failure.h"

namespace vantor::util {

namespace {
struct TooDeep {};
}  // namespace

std::optional<Json> decodeObject(std::string_view body) {
  // The parser takes a NUL byte for the end of the text and would accept
  // what came before it; a raw NUL is never valid JSON (inside a string it
  // would have to be escaped).
  if (body.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    Json j = Json::parse(
        body.begin(), body.end(),
        [](int depth, Json::parse_event_t ev, Json&) {
          if ((ev == Json::parse_event_t::object_start || ev == Json::parse_event_t::array_start) &&
              depth >= kMaxJsonDepth)
            throw TooDeep{};
          return true;
        },
        /*allow_exceptions=*/true);
    if (!j.is_object()) return std::nullopt;
    return j;
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::string typeName(const Json* v) {
  if (!v || v->is_null()) return "nil";
  if (v->is_string()) return "string";
  if (v->is_number()) return "float64";
  if (v->is_boolean()) return "bool";
  if (v->is_object()) return "map[string]interface {}";
  if (v->is_array()) return "[]interface {}";
  return "nil";
}

namespace {

const Json* rawMember(const Json* object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  if (it == object->end()) return nullptr;
  return &*it;
}

[[noreturn]] void wrongType(std::string_view key, const Json* v, const char* want) {
  throw Failure("interface conversion: interface {} is " + typeName(v) + ", not " + want + " (member \"" +
                std::string(key) + "\")");
}

}  // namespace

const Json* member(const Json* object, std::string_view key) {
  const Json* v = rawMember(object, key);
  if (!v || v->is_null()) return nullptr;
  return v;
}

double requireNumber(const Json* object, std::string_view key) {
  const Json* v = rawMember(object, key);
  if (!v || !v->is_number()) wrongType(key, v, "float64");
  return v->get<double>();
}

bool requireBool(const Json* object, std::string_view key) {
  const Json* v = rawMember(object, key);
  if (!v || !v->is_boolean()) wrongType(key, v, "bool");
  return v->get<bool>();
}

std::string requireString(const Json* object, std::string_view key) {
  const Json* v = rawMember(object, key);
  if (!v || !v->is_string()) wrongType(key, v, "string");
  return v->get<std::string>();
}

const Json& requireObject(const Json* object, std::string_view key) {
  const Json* v = rawMember(object, key);
  if (!v || !v->is_object()) wrongType(key, v, "map[string]interface {}");
  return *v;
}

const Json& requireArray(const Json* object, std::string_view key) {
  const Json* v = rawMember(object, key);
  if (!v || !v->is_array()) wrongType(key, v, "[]interface {}");
  return *v;
}

std::optional<std::string> optionalString(const Json* object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongType(key, v, "string");
  return v->get<std::string>();
}

int64_t truncateToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace vantor::util
