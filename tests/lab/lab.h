#pragma once
// A client behind a NAT router and a server on the router's far side, each
// in a network namespace of its own, joined by veth pairs:
//
//   client c0 10.77.0.2/24 -- r0 10.77.0.1  router  192.0.2.1 r1 -- s0 192.0.2.2/24 server
//             fd77::2/64        fd77::1          2001:db8::1       2001:db8::2/64
//
// The router forwards and masquerades what leaves by r1, IPv6 as IPv4;
// nftables decides what happens to UDP to port 5060 on the way. Built per test and torn down
// with it. The names of what a run makes (namespaces, the impaired links'
// directories) carry a name of the test process's own, and the process holds
// a lock (flock) on a file of that name in kOwnersDir while it lives, so what
// a run that was killed left is recognised as stale and removed by the next
// one, whatever pid namespace either runs in.

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "probe/ip_address.h"

// What stands in for the veth pair where a case asks for a worse link.
#include "impaired_link.h"

namespace lab {

inline constexpr std::uint32_t kClientAddress = 0x0A4D0002;  // 10.77.0.2
inline constexpr std::uint32_t kRouterOutside = 0xC0000201;  // 192.0.2.1
inline constexpr std::uint32_t kServerAddress = 0xC0000202;  // 192.0.2.2
inline constexpr std::uint16_t kSipPort = 5060;
inline const probe::Endpoint kServer = probe::Endpoint::ipv4(kServerAddress, kSipPort);
inline constexpr const char* kServerHost = "192.0.2.2";
inline constexpr const char* kServerHost6 = "2001:db8::2";
inline constexpr const char* kRouterInside6 = "fd77::1";

// Every lab namespace's name begins with this, then its run's name and "-";
// so does each impaired link's directory in kOwnersDir.
inline constexpr const char* kNamespacePrefix = "dorodurur-lab-";
// Where each run keeps its lock, NAME.lock, locked while the run lives, and
// its impaired links' directories.
inline constexpr const char* kOwnersDir = "/run/dorodurur-lab-runs";

// Why the lab cannot be built on this machine; "" when it can.
const std::string& whyUnavailable();

// For each run whose lock in owners is free (its process is gone): the
// programs of its links there are killed and their directories removed, its
// namespaces deleted, then its lock file. Run once by whyUnavailable().
void removeStaleRuns(const std::filesystem::path& owners = kOwnersDir);

// What the router's forward path does to UDP to port 5060.
enum class Udp5060 {
  kForward,
  kDrop,
  kRejectPortUnreachable,
  kRejectHostUnreachable,  // for IPv6: ICMPv6 address unreachable
  kRejectProhibited,       // administratively prohibited, in either family
};

struct RouterSetup {
  Udp5060 udp5060 = Udp5060::kForward;
  // The kernel's SIP helper on UDP to 5060, which rewrites the private
  // addresses in SIP messages.
  bool sipHelper = false;
  // Both UDP conntrack timeouts (unreplied and stream); 0 keeps the kernel's.
  int udpTimeoutSeconds = 0;
  // Masquerade onto ports 20000..29999, as NATs that share one address among
  // many do, rather than keep the client's port where it is free.
  bool remapPorts = false;
  // The client on 10.177.100.2/24 (router 10.177.100.1) rather than
  // 10.77.0.2: twelve characters against the outside's nine, so that a
  // helper's rewrite changes a body's length and a recomputed Content-Length
  // shows.
  bool longInsideAddress = false;
};

// The router's nftables ruleset for setup, as `nft -f` reads it.
std::string routerRuleset(const RouterSetup& setup);

class Namespace {
 public:
  explicit Namespace(std::string name);  // creates it
  ~Namespace();                          // deletes it
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  const std::string& name() const noexcept { return name_; }

  // Runs fn on a thread inside this namespace and returns what it returns
  // (or throws what it throws). Sockets it opens stay in the namespace and
  // can be used from any thread afterwards.
  template <typename Fn>
  auto run(Fn&& fn) const -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task([&] {
      enter();
      return fn();
    });
    auto result = task.get_future();
    std::thread(std::ref(task)).join();
    return result.get();
  }

 private:
  void enter() const;  // the calling thread joins the namespace
  std::string name_;
};

class Lab {
 public:
  // Given an impairment, r1 and s0 are taps joined by an ImpairedLink
  // rather than a veth pair.
  explicit Lab(const RouterSetup& setup = {},
               const std::optional<LinkImpairment>& impairment = std::nullopt);

  const Namespace& client() const noexcept { return client_; }
  const Namespace& router() const noexcept { return router_; }
  const Namespace& server() const noexcept { return server_; }
  // The link between router and server when impaired; null for the veth pair.
  const ImpairedLink* link() const noexcept { return link_.get(); }

 private:
  std::string prefix_;
  Namespace client_;
  Namespace router_;
  Namespace server_;
  std::unique_ptr<ImpairedLink> link_;  // ends before the namespaces go
};

}  // namespace lab
