#pragma once
#include <string>
#include <vector>

namespace vantor::os {

// The program's command line as UTF-8 arguments, the program's name first.
// Windows reads it as UTF-16 from the system (main's argv is in the ANSI
// code page there, which cannot hold every Chinese path).
std::vector<std::string> commandLine(int argc, char** argv);

}  // namespace vantor::os
