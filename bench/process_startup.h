#pragma once
// A program's start-up as a whole process: from the spawn to its first
// top-level window mapped on an X server.

#include <string>
#include <vector>

namespace bench {

// The time of each of `runs` starts of program, in milliseconds; each run is
// stopped once its window is mapped. Empty when a run failed or its window did
// not come within the harness's patience.
std::vector<double> startupTimesMs(const std::string& display, const std::string& program,
                                   const std::vector<std::string>& args, int runs);

}  // namespace bench
