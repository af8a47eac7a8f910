/*
 * Copies the POSIX argument vector into owned strings, bytes unchanged.
 */
#include "os/args.h"

namespace vantor::os {

// Keeps argv[0] first; argc 0 gives an empty vector.
std::vector<std::string> commandLine(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace vantor::os
