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

// What the responder finds in its environment besides the test's own.
struct Launch {
  std::vector<std::string> env;  // "NAME=value"
  // JOURNAL_STREAM naming its stderr, as systemd sets it for the journal.
  bool stderrIsJournal = false;
  // The capacity of its stderr pipe in bytes (at least a page); 0: the
  // system's default.
  int errPipeBytes = 0;
  // A cgroup.procs file it joins before it runs (a limit on its tasks);
  // empty: none.
  std::string cgroupProcs;
};

// Runs the responder to its end (killed after 10 s); the media port as below.
Finished runResponder(const std::vector<std::string>& args, const Launch& launch = {});

class ResponderProcess {
 public:
  // Starts it and waits for its "listening on" line (at most 10 s);
  // listening() tells whether it came. Without --media-port among args, it
  // is given "--media-port 0" first.
  explicit ResponderProcess(const std::vector<std::string>& args, const Launch& launch = {});
  ~ResponderProcess();
  ResponderProcess(const ResponderProcess&) = delete;
  ResponderProcess& operator=(const ResponderProcess&) = delete;

  bool listening() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // The port named by "media on ADDR:PORT" in that line; 0 without one.
  std::uint16_t mediaPort() const { return mediaPort_; }
  // The port named by "metrics on ADDR:PORT" in that line; 0 without one.
  std::uint16_t metricsPort() const { return metricsPort_; }
  const std::string& err() const { return err_; }

  // A "VmHWM" or "VmRSS" figure of /proc/<pid>/status, in KiB; -1 if absent.
  long memoryKiB(const char* field) const;

  // Sends signal and goes on; 0 or an errno value.
  int signal(int number) const;

  // Sends signal, then collects what it writes until it exits.
  Finished stop(int signal);

 private:
  pid_t pid_ = -1;
  int errFd_ = -1;
  int outFd_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t mediaPort_ = 0;
  std::uint16_t metricsPort_ = 0;
  std::string err_;
};

// One plain HTTP/1.0 request to 127.0.0.1:port; the whole answer, or ""
// when the connection fails. Waits at most 5 s for each part of it.
std::string httpGet(std::uint16_t port, const std::string& path);

// Scrapes /metrics until the answer contains `line` (at most 5 s); the last
// answer.
std::string scrapeUntil(std::uint16_t port, const std::string& line);

// The last line of text, without its line end.
std::string lastLine(const std::string& text);

}  // namespace responder_test
