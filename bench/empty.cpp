// An empty program linked against the shared libraries vantor-diag loads
// (libcurl and its dependencies, OpenSSL, Boost.Stacktrace, libstdc++): its
// time to the first line and its peak RSS are what loading those libraries
// alone costs, before vantor-diag does anything.
#include <cstdio>

int main() { std::puts("loaded"); }
