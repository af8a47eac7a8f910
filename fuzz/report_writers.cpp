/*
 * Drives reportWriters with libFuzzer's bytes; only a normal return yields 0.
 */
#include "targets/report_writers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantor::fuzz::reportWriters(data, size);
  return 0;
}
