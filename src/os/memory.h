#pragma once
#include <cstddef>

namespace vantor::os {

// Before any thread starts: how the process's heap is shared by its
// threads. A cluster run keeps well over a hundred threads busy (checks and
// probe readers); glibc would give them up to eight heaps per core, and
// what one heap frees the others cannot use, so a long run's memory grew
// with every box. A few heaps hold the same work (the measurements are in
// bench/RESULTS.md). Nothing to do on Windows.
void shareHeapsBetweenThreads();

// How many tasks a worker thread runs before it ends once nothing waits for
// it (0: it stays). glibc keeps a cache of freed memory per thread that only
// the thread's end gives back: a long cluster run's workers kept 10 MB in
// them. Windows: 0 (threads stay; many detached threads ending while others
// start brought a fault under wine).
std::size_t workerTasksBeforeEnd();

}  // namespace vantor::os
