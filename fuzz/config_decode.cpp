/*
 * Feeds libFuzzer's raw bytes to configDecode, which throws on a violation.
 */
#include "targets/config_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantor::fuzz::configDecode(data, size);
  return 0;
}
