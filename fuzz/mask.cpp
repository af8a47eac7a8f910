/*
 * Gives libFuzzer's bytes to maskProperties and lets its exceptions end the run.
 */
#include "targets/mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantor::fuzz::maskProperties(data, size);
  return 0;
}
