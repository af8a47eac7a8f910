/*
 * Decodes the input as a JSON object and holds the formatting paths against one another: the text
 * from formatJson is the reference that a copy, a borrowed argument, an owned argument and a full
 * format call must reproduce. Input that decodeObject rejects ends the run early. Nesting depth is
 * measured here on the decoded value, so the decoder's bound is tested from outside the decoder.
 */
#pragma once
// Fuzz target json_format: decoded JSON objects and how they print.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/decode.h"
#include "util/format.h"

#include "common.h"

namespace vantor::fuzz {

// A scalar counts 0 and an empty object or array 1, so {"a":[1]} gives 2.
inline int depthOf(const util::Json& j) {
  if (!j.is_structured()) return 0;
  int deepest = 0;
  for (const auto& e : j) deepest = std::max(deepest, depthOf(e));
  return deepest + 1;
}

inline void jsonFormat(const uint8_t* data, size_t size) {
  using util::Arg;
  using util::Json;
  auto decoded = util::decodeObject(asText(data, size));
  if (!decoded) return;
  check(decoded->is_object(), "decodeObject returned a value that is not an object");
  check(depthOf(*decoded) <= util::kMaxJsonDepth, "decodeObject let a value deeper than the bound through");

  std::string text = util::formatJson(*decoded);
  check(text.rfind("map[", 0) == 0 && text.back() == ']', "an object does not print as map[...]: " + show(text));
  Json copy = *decoded;
  check(copy == *decoded, "a copy differs from the original");
  check(util::formatJson(copy) == text, "a copy prints differently");
  check(util::formatValue(Arg::ref(*decoded)) == text, "%v of a borrowed value differs from formatJson");
  // This moves copy away, so it has to follow the checks that compare and print it.
  check(util::formatValue(Arg::json(std::move(copy))) == text, "%v of an owned value differs from formatJson");
  std::string line = util::format("%v %+v %s %d", {Arg::ref(*decoded), Arg::ref(*decoded), Arg::ref(*decoded),
                                                     Arg::ref(*decoded)});
  check(line.rfind(text + " " + text + " %!s(map[string]interface {}=" + text + ") %!d(", 0) == 0,
        "format of an object: " + show(line));
  for (auto it = decoded->begin(); it != decoded->end(); ++it) {
    (void)util::formatValue(Arg::ref(it.value()));
    (void)util::typeName(&it.value());
    if (it.value().is_number()) (void)util::truncateToInt64(it.value().get<double>());
  }
}

}  // namespace vantor::fuzz
