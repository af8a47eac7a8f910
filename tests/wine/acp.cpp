// Test helper: prints the ANSI code page the program runs with (936 on a
// simplified-Chinese system), so a run meant to stand for such a system can
// check that it really does.
#include <windows.h>

#include <cstdio>

int main() {
  std::printf("%u\n", GetACP());
  return 0;
}
