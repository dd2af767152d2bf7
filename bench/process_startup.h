#pragma once
// A program's start-up as a whole process: from the spawn to its first
// top-level window mapped on a private Xvfb.

#include <string>
#include <vector>

namespace bench {

class XvfbDisplay {
 public:
  XvfbDisplay();  // display() empty when Xvfb did not come up
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  const std::string& display() const noexcept { return display_; }

 private:
  int serverPid_ = 0;
  std::string display_;
};

// The median over `runs` starts of command, in milliseconds; each run is
// stopped once its window is mapped. 0 when a run failed or its window did not
// come within a few seconds.
double medianStartupMs(const std::string& display, const std::vector<std::string>& command,
                       int runs);

}  // namespace bench
