/*
 * Runs boxConfig on libFuzzer's bytes, leaving any PropertyViolation uncaught.
 */
#include "targets/box_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantor::fuzz::boxConfig(data, size);
  return 0;
}
