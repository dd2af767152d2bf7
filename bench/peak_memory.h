#pragma once
// Peak memory of a window in a process of its own: the bench program runs
// itself with --memory-child=form1|empty|plain and reads back VmHWM in KiB.

#include <string>

namespace bench {

// In the child: create and show the window, then print VmHWM. Returns the
// exit code.
int runMemoryChild(const std::string& which, int argc, char** argv);

// In the parent: VmHWM of a child for `which`, in KiB; 0 on failure.
long measurePeakMemory(const char* self, const std::string& which);

}  // namespace bench
