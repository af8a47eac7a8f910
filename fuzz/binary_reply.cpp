/*
 * Passes libFuzzer's bytes to binaryReply; a broken property escapes as an exception.
 */
#include "targets/binary_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantor::fuzz::binaryReply(data, size);
  return 0;
}
