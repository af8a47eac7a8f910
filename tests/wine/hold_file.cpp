// Holds a file open the way another program would (a metrics agent, a
// virus scanner): `hold-file PATH MS` opens PATH (made when absent) for
// reading and writing without delete sharing, says "held" on standard
// output once it holds it, and lets go after MS milliseconds.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {  // ASCII paths: the cases' own
  if (argc != 3) {
    std::fputs("usage: hold-file PATH MILLISECONDS\n", stderr);
    return 2;
  }
  HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold-file: cannot open the file (error %lu)\n", GetLastError());
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
  CloseHandle(h);
  return 0;
}
