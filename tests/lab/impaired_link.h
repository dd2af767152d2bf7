#pragma once
// A link that delays, jitters and loses packets, in place of the veth pair
// between the router and the server: the router's tap joined to a hub
// (vde_switch), the hub to the server's tap through wirefilter, which does
// the harm:
//
//   router r1 (tap) -- vde_switch --hub -- wirefilter -- s0 (tap) server
//
// Both programs end at the end of their input, so each has a pipe held open.
// Their control sockets live in a directory of the link's own, which the
// lab names after its run, so that the run's lock shows whether the link's
// owner lives.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace lab {

// What the link does to packets going one way.
struct Impairment {
  double lossPercent = 0;
  int delayMs = 0;
  int jitterMs = 0;  // each packet's delay is drawn uniformly from delay +- jitter
};

struct LinkImpairment {
  Impairment upstream{};    // router to server
  Impairment downstream{};  // server to router
};

inline LinkImpairment bothWays(const Impairment& impairment) { return {impairment, impairment}; }

// Why no impaired link can be built here; "" when it can.
const std::string& whyNoImpairedLink();

// The kernel device of one end and the network namespace it is in.
struct TapEnd {
  std::string netns;
  std::string device;
};

class ImpairedLink {
 public:
  // Joins the two taps, which exist and are up; returns once both have a
  // carrier, that is once both programs hold them. Makes the directory
  // sockets, which must not exist, for the programs' sockets. Start it from the test's own
  // thread, as any Process.
  ImpairedLink(const std::filesystem::path& sockets, const TapEnd& router, const TapEnd& server,
               const LinkImpairment& impairment);
  ~ImpairedLink();  // both programs ended, their directory removed

  const std::filesystem::path& directory() const noexcept { return directory_.path; }

 private:
  struct Directory {
    explicit Directory(std::filesystem::path made);
    ~Directory();
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    std::filesystem::path path;
  };
  Directory directory_;  // made first, removed last
  std::unique_ptr<Process> hub_;
  std::unique_ptr<Process> filter_;
};

// What a link whose owner is gone may have left at directory: its programs
// still running (a run killed where the kernel could not end its children)
// are killed, the directory removed.
void removeLinkLeftovers(const std::filesystem::path& directory);

// The arguments in procEntry/cmdline (procEntry: /proc/PID); none when it
// cannot be read, as for a process that went away meanwhile.
std::vector<std::string> argumentsOf(const std::filesystem::path& procEntry);

// The hub and wirefilter processes whose arguments name directory.
std::vector<pid_t> linkProcesses(const std::filesystem::path& directory);

}  // namespace lab
