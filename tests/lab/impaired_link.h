#pragma once
// A link that delays, jitters and loses packets, in place of the veth pair
// between the router and the server: the router's tap joined to a hub
// (vde_switch), the hub to the server's tap through wirefilter, which does
// the harm:
//
//   router r1 (tap) -- vde_switch --hub -- wirefilter -- s0 (tap) server
//
// Both programs end at the end of their input, so each has a pipe held open.
// Their control sockets live in a directory of the link's own under
// kLinkDirectory, claimed by a lock held while the link lives: a lock nobody
// holds proves that its owner is gone, in any pid namespace, which a pid
// could not.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace lab {

inline const std::filesystem::path kLinkDirectory = "/run/dorodurur-lab";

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

// base/<name>.lock, locked while this lives, and base/<name>.link. Whatever
// a dead owner of the same name left there is removed first.
class LinkClaim {
 public:
  LinkClaim(const std::filesystem::path& base, const std::string& name);
  ~LinkClaim();  // removes the directory, then the lock
  LinkClaim(const LinkClaim&) = delete;
  LinkClaim& operator=(const LinkClaim&) = delete;

  const std::filesystem::path& directory() const noexcept { return directory_; }

 private:
  std::filesystem::path lockPath_;
  std::filesystem::path directory_;
  int lockFd_ = -1;
};

class ImpairedLink {
 public:
  // Joins the two taps, which exist and are up; returns once both have a
  // carrier, that is once both programs hold them. Start it from the test's
  // own thread, as any Process.
  ImpairedLink(const std::string& name, const TapEnd& router, const TapEnd& server,
               const LinkImpairment& impairment);
  ~ImpairedLink();  // both programs ended, their directory removed

  const std::filesystem::path& directory() const noexcept { return claim_.directory(); }

 private:
  LinkClaim claim_;
  std::unique_ptr<Process> hub_;
  std::unique_ptr<Process> filter_;
};

// Links under base whose lock nobody holds: their programs still running (a
// run killed where the kernel could not end its children) are killed, their
// directories removed.
void removeStaleLinks(const std::filesystem::path& base = kLinkDirectory);

// The hub and wirefilter processes whose arguments name directory.
std::vector<pid_t> linkProcesses(const std::filesystem::path& directory);

}  // namespace lab
