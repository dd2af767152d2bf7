#pragma once
// The real responder program, run by a test: started with arguments, found
// on the port it reports, stopped with a signal. Every wait is bounded.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace responder_test {

// The probe as on the wire, spelt out rather than taken from the program.
inline constexpr std::string_view kProbe = "DARED PORT CHECK\r\n";
// How long a test waits for a reply that should come: generous for slow
// (sanitizer) builds, and never a measure of speed.
inline constexpr std::chrono::milliseconds kReplyWait{2000};

struct Finished {
  int exitCode = -1;  // -1 when it did not exit by itself
  std::string out;
  std::string err;
};

// "NAME=value" entries added to the test's own environment for the child.
using Environment = std::vector<std::string>;

// Runs the responder to its end (killed after 10 s).
Finished runResponder(const std::vector<std::string>& args, const Environment& environment = {});

class ResponderProcess {
 public:
  // Starts it and waits for its "listening on" line (at most 10 s);
  // listening() tells whether it came.
  explicit ResponderProcess(const std::vector<std::string>& args,
                            const Environment& environment = {});
  ~ResponderProcess();
  ResponderProcess(const ResponderProcess&) = delete;
  ResponderProcess& operator=(const ResponderProcess&) = delete;

  bool listening() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& err() const { return err_; }

  // A "VmHWM" or "VmRSS" figure of /proc/<pid>/status, in KiB; -1 if absent.
  long memoryKiB(const char* field) const;

  // Sends signal, then collects what it writes until it exits.
  Finished stop(int signal);

 private:
  pid_t pid_ = -1;
  int errFd_ = -1;
  int outFd_ = -1;
  std::uint16_t port_ = 0;
  std::string err_;
};

// The last line of text, without its line end.
std::string lastLine(const std::string& text);

}  // namespace responder_test
