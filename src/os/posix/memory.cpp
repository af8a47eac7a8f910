#include "os/memory.h"

#include <malloc.h>

namespace vantor::os {

// glibc's own limit is eight heaps per core the system shows (a host that
// shows fifteen cores: 120, about one per thread of a cluster run). Four
// took a 1,000-box run on two cores from 64 to 40 MB (bench/RESULTS.md).
void shareHeapsBetweenThreads() { mallopt(M_ARENA_MAX, 4); }

// A hundred: about two boxes' checks; a 1,000-box run starts some 500
// threads more and peaks 3 to 4 MB lower (bench/RESULTS.md).
std::size_t workerTasksBeforeEnd() { return 100; }

}  // namespace vantor::os
