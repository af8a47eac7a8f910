#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "util/format.h"

namespace vantor::util {

// Answers nested deeper than this are treated like answers that are not a
// JSON object: copying or printing such a value would recurse that deep.
inline constexpr int kMaxJsonDepth = 256;

// The body decoded as a JSON object, or nullopt when it is not valid JSON, not
// an object at the top, or nested too deep.
std::optional<Json> decodeObject(std::string_view body);

// Member accessors for decoded answers. A member of the wrong type is a
// condition the checks do not handle: they raise vantor::Failure.
// "Absent" and null are the same for a decoded object.
const Json* member(const Json* object, std::string_view key);  // nullptr when absent or null
double requireNumber(const Json* object, std::string_view key);
bool requireBool(const Json* object, std::string_view key);
std::string requireString(const Json* object, std::string_view key);
const Json& requireObject(const Json* object, std::string_view key);
const Json& requireArray(const Json* object, std::string_view key);
// The member if it is present and not null; raises when it is not a string.
std::optional<std::string> optionalString(const Json* object, std::string_view key);

// Go-like name of a value's type for failure messages.
std::string typeName(const Json* value);

// Saturating conversion of a JSON number to a signed 64-bit integer, truncated
// toward zero (NaN gives 0).
int64_t truncateToInt64(double d);

}  // namespace vantor::util
