#pragma once

namespace vantor::os {

// Before any thread starts: how the process's heap is shared by its
// threads. A cluster run keeps well over a hundred threads busy (checks and
// probe readers); glibc would give them up to eight heaps per core, and
// what one heap frees the others cannot use, so a long run's memory grew
// with every box. A few heaps hold the same work (the measurements are in
// bench/RESULTS.md). Nothing to do on Windows.
void shareHeapsBetweenThreads();

}  // namespace vantor::os
