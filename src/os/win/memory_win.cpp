#include "os/memory.h"

namespace vantor::os {

void shareHeapsBetweenThreads() {}

}  // namespace vantor::os
