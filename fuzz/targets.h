#pragma once
// Bodies of the fuzz targets. The libFuzzer entry points (fuzz/*.cpp) and the
// regression replay in the unit tests run the same functions, so an input
// that once broke a property keeps being checked in the ordinary build.
//
// Every function takes arbitrary bytes, must not crash, and throws
// PropertyViolation when an output breaks a property the code promises.
//
// One header per target under targets/ (common.h holds the property check);
// this one gathers them all and names them for the replay.

#include <cstddef>
#include <cstdint>

#include "targets/binary_reply.h"
#include "targets/box_config.h"
#include "targets/common.h"
#include "targets/config_decode.h"
#include "targets/json_format.h"
#include "targets/mask.h"
#include "targets/report_writers.h"

namespace vantor::fuzz {

// Name -> body, for the replay and the entry points.
struct Target {
  const char* name;
  void (*run)(const uint8_t*, size_t);
};
inline constexpr Target kTargets[] = {
    {"config_decode", configDecode}, {"json_format", jsonFormat}, {"mask", maskProperties},
    {"box_config", boxConfig},       {"binary_reply", binaryReply}, {"report_writers", reportWriters},
};

}  // namespace vantor::fuzz
