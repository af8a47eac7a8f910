/*
 * Provides the memory hooks as an empty call and a constant zero.
 */
#include "os/memory.h"

namespace vantor::os {

void shareHeapsBetweenThreads() {}

std::size_t workerTasksBeforeEnd() { return 0; }

}  // namespace vantor::os
