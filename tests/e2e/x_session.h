#pragma once
// A private X server (Xvfb on a display it picks itself), programs run on it,
// and the command-line X tools that drive them from outside.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// How long the harness waits for anything before it gives up.
inline constexpr auto kPatience = 10s;

class Process {
 public:
  // Starts program with DISPLAY set to display (and Qt on its X11 platform);
  // the child's output goes to ours. pid 0: it could not be started.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::string& display);
  ~Process();  // kills it if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const noexcept { return pid_ > 0; }
  // The exit code once it ended within `patience`; -1 for a signal.
  std::optional<int> waitForExit(std::chrono::milliseconds patience);

 private:
  pid_t pid_ = 0;
};

class XSession {
 public:
  XSession();  // starts Xvfb; display() empty when it did not come up
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  const std::string& display() const noexcept { return display_; }

  // Runs an X tool on this display; its standard output, nullopt when it
  // failed or took longer than kPatience.
  std::optional<std::string> run(const std::vector<std::string>& command) const;

  // Polls `xdotool search --onlyvisible --name <pattern>` until it finds a
  // window; its id, or "" after kPatience.
  std::string waitForWindow(const std::string& namePattern) const;
  bool hasWindow(const std::string& namePattern) const;

  // Polls the clipboard until its text matches pattern; what it held last.
  std::string clipboardOnceItMatches(const std::regex& pattern) const;

 private:
  pid_t serverPid_ = 0;
  std::string display_;
};

}  // namespace e2e
