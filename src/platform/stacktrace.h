#pragma once
#include <string>

namespace vantor::platform {

// Text trace of the calling thread's stack, one frame per line, with function,
// file and line where the platform can tell them.
std::string stackTrace();

}  // namespace vantor::platform
