/*
 * Hands libFuzzer's input unchanged to jsonFormat; returning 0 means it ran through.
 */
#include "targets/json_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantor::fuzz::jsonFormat(data, size);
  return 0;
}
