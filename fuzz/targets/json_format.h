/*
 * Decodes arbitrary bytes as a JSON object and checks that the ways of printing it agree. Input
 * the decoder rejects ends the run early. What it accepts must be an object within the depth
 * bound, and its formatJson text then serves as the reference for the copy, %v and mixed-verb
 * checks.
 */
#pragma once
// Fuzz target json_format: decoded JSON objects and how they print.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/decode.h"
#include "support/format.h"

#include "common.h"

namespace vantor::fuzz {

// Counts nested containers: a scalar is 0, an empty array 1, and {"a":[1]} gives 2, the array
// adding 1 to its scalar's 0 and the object 1 more.
inline int depthOf(const support::Json& j) {
  if (!j.is_structured()) return 0;
  int deepest = 0;
  for (const auto& e : j) deepest = std::max(deepest, depthOf(e));
  return deepest + 1;
}

inline void jsonFormat(const uint8_t* data, size_t size) {
  using support::Arg;
  using support::Json;
  auto decoded = support::decodeObject(asText(data, size));
  if (!decoded) return;
  check(decoded->is_object(), "decodeObject returned a value that is not an object");
  check(depthOf(*decoded) <= support::kMaxJsonDepth, "decodeObject let a value deeper than the bound through");

  std::string text = support::formatJson(*decoded);
  check(text.rfind("map[", 0) == 0 && text.back() == ']', "an object does not print as map[...]: " + show(text));
  Json copy = *decoded;
  check(copy == *decoded, "a copy differs from the original");
  check(support::formatJson(copy) == text, "a copy prints differently");
  check(support::formatValue(Arg::ref(*decoded)) == text, "%v of a borrowed value differs from formatJson");
  // Moves the copy away, so the checks that read it must come earlier.
  check(support::formatValue(Arg::json(std::move(copy))) == text, "%v of an owned value differs from formatJson");
  std::string line = support::format("%v %+v %s %d", {Arg::ref(*decoded), Arg::ref(*decoded), Arg::ref(*decoded),
                                                     Arg::ref(*decoded)});
  // rfind at position 0 tests a prefix only; what follows "%!d(" is not compared.
  check(line.rfind(text + " " + text + " %!s(map[string]interface {}=" + text + ") %!d(", 0) == 0,
        "format of an object: " + show(line));
  for (auto it = decoded->begin(); it != decoded->end(); ++it) {
    (void)support::formatValue(Arg::ref(it.value()));
    (void)support::typeName(&it.value());
    if (it.value().is_number()) (void)support::truncateToInt64(it.value().get<double>());
  }
}

}  // namespace vantor::fuzz
