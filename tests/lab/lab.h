#pragma once
// A client behind a NAT router and a server on the router's far side, each
// in a network namespace of its own, joined by veth pairs:
//
//   client c0 10.77.0.2/24 -- r0 10.77.0.1  router  192.0.2.1 r1 -- s0 192.0.2.2/24 server
//             fd77::2/64        fd77::1          2001:db8::1       2001:db8::2/64
//
// The router forwards and masquerades what leaves by r1, IPv6 as IPv4;
// nftables decides what happens to UDP to port 5060 on the way. The server
// also has a second address, 192.0.2.3 and 2001:db8::3, for tests that need
// another address of the same host.
//
// A Topology puts several routers in a line instead, each with a setup of
// its own: each router's inside is r0 and its outside r1, the first one's
// inside on the client's network as above, the last one's outside on the
// server's; router i-1's outside and router i's inside share the network
// 10.77.i.0/24 (router i-1 at .2, router i at .1), or 100.64.i.0/24 where
// router i is a carrier's NAT, or 10.99.(i-1).0/24 where it is in a
// provider's private core, and fd77:0:0:i::/64. Built per test and torn
// down with it. The names of what a run makes (namespaces, the impaired links'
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
#include <vector>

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
// The server's second address, and the port a responder's alternate
// endpoints use.
inline constexpr std::uint32_t kServerAlternate = 0xC0000203;  // 192.0.2.3
inline constexpr const char* kServerAlternateHost = "192.0.2.3";
inline constexpr const char* kServerAlternateHost6 = "2001:db8::3";
inline constexpr std::uint16_t kAlternatePort = 5062;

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

// Which way the router re-marks UDP's DSCP to 0 (cs0), if any.
enum class DscpRemark { kNone, kUpstream, kDownstream };

// What the router's forward path does to TCP to port 5061, SIP over TLS.
enum class Tcp5061 { kForward, kDrop, kReset };

struct RouterSetup {
  Udp5060 udp5060 = Udp5060::kForward;
  // The kernel's SIP helper on UDP and TCP to 5060, which rewrites the
  // private addresses in SIP messages.
  bool sipHelper = false;
  // Both UDP conntrack timeouts (unreplied and stream); 0 keeps the kernel's.
  int udpTimeoutSeconds = 0;
  // Masquerade onto ports 20000..29999, as NATs that share one address among
  // many do, rather than keep the client's port where it is free.
  bool remapPorts = false;

  // Added for NAT behaviour, the path's MTU and routers in a line.

  // `masquerade random`: each mapping gets a port of its own, also for one
  // local port toward two destinations (an address-and-port-dependent
  // mapping). The default masquerade keeps one port for all destinations.
  bool randomPorts = false;
  enum class Filtering {
    // Conntrack's own: only the endpoint the client sent to gets in.
    kAddressAndPortDependent,
    // Any host and port gets in, to a mapped port.
    kAddressDependent,     // from an address the client has sent to
    kEndpointIndependent,  // from anywhere
  };
  Filtering filtering = Filtering::kAddressAndPortDependent;
  // What the client sends to the router's outside address at a mapped port
  // reaches the client behind that mapping, from the sender's own mapping.
  bool hairpin = false;
  // The MTU of the router's outside link, at both its ends; 0 keeps 1500.
  int outsideMtu = 0;
  // Fragments other than the first are dropped before conntrack reassembles
  // them, either way through, as by routers and firewalls that drop
  // fragments.
  bool dropFragments = false;
  // The router sends no ICMP "fragmentation needed" (ICMPv6 "packet too
  // big") and passes on none: a path-MTU black hole with outsideMtu.
  bool dropFragmentationNeeded = false;
  // false: a router that only forwards, with routes back to the networks
  // behind it.
  bool masquerade = true;
  // The router's inside is in 100.64.0.0/10, RFC 6598's space for carriers'
  // NATs; not for the first router, whose inside is the client's network.
  bool carrierInside = false;
  // The media cases' rules, each in its own rule function (lab.cpp):
  // UDP from and to the client's media ports (16384..32767) dropped both
  // ways, 5060 left alone, as a firewall that passes signalling and not
  // the call's media.
  bool dropMediaRange = false;
  // RTP (version 2) from the responder's media port dropped on the way
  // back, the cookie's answer (text) let through: the stream gets out, its
  // echoes never back.
  bool dropMediaReturn = false;
  DscpRemark dscpRemark = DscpRemark::kNone;
  // The client on 10.177.100.2/24 (router 10.177.100.1) rather than
  // 10.77.0.2: twelve characters against the outside's nine, so that a
  // helper's rewrite changes a body's length and a recomputed Content-Length
  // shows.
  bool longInsideAddress = false;
  Tcp5061 tcp5061 = Tcp5061::kForward;

  // Added for verdicts that the evidence must hold.

  // What leaves for the server's second address (192.0.2.3) is sent from
  // a second outside address, 192.0.2.4, the port kept: an address-
  // dependent mapping that changes the address and not the port.
  bool addressDependentMapping = false;
  // A plain router's stateful firewall: only what answers a flow from
  // inside gets in (with masquerade off: a firewall without a NAT).
  bool statefulFirewall = false;
  // The router's inside is in a provider's private core, 10.99.0.0/16
  // (10.99.0.1 for the second router); not for the first router.
  bool coreInside = false;
  // Hairpinning that keeps the sender's inside address: the dnat without
  // the snat, so the datagram reaches the client from its own address,
  // which the client's kernel drops.
  bool hairpinKeepsSource = false;
  // The MTU of the first router's inside link, at both its ends (the
  // client's c0 too); 0 keeps 1500.
  int insideMtu = 0;
  // Fragments other than the first are dropped as they come in from the
  // outside only, before the router fragments anew for its inside.
  bool dropFragmentsDownstream = false;
  // Every other ICMP time-exceeded the router sends is dropped, the first
  // among them: a lost answer to a trace.
  bool dropEveryOtherTimeExceeded = false;
  // The first probe (18 bytes of UDP to 5060) from the inside is dropped,
  // the later ones pass.
  bool dropFirstProbe = false;
  // The client has a second address, 10.77.0.3, which its route to the
  // server's second address (192.0.2.3) takes as the source.
  bool clientSecondAddress = false;
};

// The routers from the client to the server, the first next to the client.
// Explicit, so that Lab({}, impairment) still means one default router.
struct Topology {
  explicit Topology(std::vector<RouterSetup> line) : routers(std::move(line)) {}
  std::vector<RouterSetup> routers;
};

// The router's nftables ruleset for setup, as `nft -f` reads it;
// outside and outside6 are its addresses on r1, which hairpinning maps to.
std::string routerRuleset(const RouterSetup& setup, const std::string& outside = "192.0.2.1",
                          const std::string& outside6 = "2001:db8::1");

// Router i's addresses (i from 0, next to the client): on r0, where it
// answers the client from, and on r1, its way out.
std::string routerInsideAddress(const Topology& topology, std::size_t i, bool v6 = false);
std::string routerOutsideAddress(const Topology& topology, std::size_t i, bool v6 = false);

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
  // The impaired link, if any, is the last router's outside.
  explicit Lab(const Topology& topology,
               const std::optional<LinkImpairment>& impairment = std::nullopt);

  const Namespace& client() const noexcept { return client_; }
  // The router next to the client.
  const Namespace& router() const noexcept { return *routers_.front(); }
  const Namespace& router(std::size_t i) const { return *routers_.at(i); }
  std::size_t routers() const noexcept { return routers_.size(); }
  const Namespace& server() const noexcept { return server_; }
  // The link between router and server when impaired; null for the veth pair.
  const ImpairedLink* link() const noexcept { return link_.get(); }

 private:
  std::string prefix_;
  Namespace client_;
  std::vector<std::unique_ptr<Namespace>> routers_;
  Namespace server_;
  std::unique_ptr<ImpairedLink> link_;  // ends before the namespaces go
};

}  // namespace lab
