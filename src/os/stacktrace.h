#pragma once
#include <string>

namespace vantor::os {

// Text trace of the calling thread's stack, one frame per line, with function,
// file and line where the platform can tell them.
// `skip` leaves out that many innermost frames of the caller's own.
std::string stackTrace(unsigned skip = 0);

}  // namespace vantor::os
