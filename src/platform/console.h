#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace vantor::platform {

// Writes text plus a line break to standard output with one write, so lines
// from several threads never mix and a pipe sees every line at once.
void printLine(std::string_view text);

// Writes a text that already ends the way it should (log lines) with one write.
void writeStdout(std::string_view text);

// Operands joined by exactly one space, then a line break.
void printOperands(std::initializer_list<std::string_view> operands);

// A filter every printLine / printOperands line passes through before it is
// written (the program hides credentials with it). None by default.
using LineFilter = std::string (*)(std::string_view);
void setLineFilter(LineFilter filter);

}  // namespace vantor::platform
