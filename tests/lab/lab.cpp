#include "lab.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>

#include "process.h"

namespace lab {

namespace {

constexpr const char* kPrefix = kNamespacePrefix;

// The veth ends' hardware addresses (locally administered). The IPv6
// neighbours are entered with them: a neighbour solicitation sent before
// the far end has joined its solicited-node group goes unanswered, and the
// next is a second later, which would lose a test's first probes.
constexpr const char* kC0 = "02:00:00:77:00:02";
constexpr const char* kR0 = "02:00:00:77:00:01";
constexpr const char* kR1 = "02:00:00:02:00:01";
constexpr const char* kS0 = "02:00:00:02:00:02";

// The two ends of the link between router i-1 and router i: end 2 is router
// i-1's r1, end 1 router i's r0.
std::string middleHardware(std::size_t i, int end) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "02:00:00:77:%02x:%02x", static_cast<unsigned>(i % 256),
                static_cast<unsigned>(end));
  return text.data();
}

// This run's name in its namespaces' names: its pid, which another run in
// another pid namespace may have too, then a random number. (The pid first
// also keeps the namespaces safe from a sweep that reads only a pid there.)
const std::string& ownerName() {
  static const std::string name = [] {
    std::random_device seed;
    return std::to_string(::getpid()) + "-" +
           std::to_string(((std::uint64_t{seed()} << 32) | seed()) >> 4);
  }();
  return name;
}

std::string lockPath(const std::string& owner) {
  return std::string(kOwnersDir) + "/" + owner + ".lock";
}

// Locks this run's file, once, before its first namespace exists, and keeps
// it (the descriptor stays open) until the process ends, however it ends.
// Locked under a temporary name and then renamed, so that no other run sees
// it unlocked while this one lives.
void holdOwnerLock() {
  static const int fd = [] {
    ::mkdir(kOwnersDir, 0700);
    const std::string path = lockPath(ownerName());
    const std::string temporary = path + ".new";
    const int opened = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (opened < 0 || ::flock(opened, LOCK_EX) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
      throw std::runtime_error("lab: cannot lock " + path + ": " + std::strerror(errno));
    }
    return opened;
  }();
  static_cast<void>(fd);
}

std::string newPrefix() {
  static std::atomic<int> labs{0};
  holdOwnerLock();
  return kPrefix + ownerName() + "-" + std::to_string(++labs);
}

std::string findReason() {
  if (::geteuid() != 0) {
    return "the network lab needs root: it creates network namespaces and loads nftables rulesets";
  }
  if (runToEnd({"nft", "--version"}).exitCode != 0) return "nft is missing (package nftables)";
  if (runToEnd({"ip", "-V"}).exitCode != 0) return "ip is missing (package iproute2)";
  removeStaleRuns();
  const std::string trial = newPrefix() + "-trial";
  const Finished added = runToEnd({"ip", "netns", "add", trial});
  if (added.exitCode != 0) return "cannot create network namespaces here: " + added.err;
  runToEnd({"ip", "netns", "delete", trial});
  return "";
}

// A fresh prefix for a lab's namespaces, once the lab can be built.
std::string labPrefix() {
  if (!whyUnavailable().empty()) throw std::runtime_error(whyUnavailable());
  return newPrefix();
}

// `ip -batch` lines, all run inside ns.
void ipBatch(const Namespace& ns, const std::string& lines) {
  runOrThrow({"ip", "-n", ns.name(), "-batch", "-"}, lines);
}

// The rule in the family's own words: "icmp" or "icmpv6".
std::string forwardRule(Udp5060 what, bool v6) {
  const std::string reject =
      std::string("    udp dport 5060 reject with ") + (v6 ? "icmpv6" : "icmp") + " type ";
  switch (what) {
    case Udp5060::kForward:
      return "";
    case Udp5060::kDrop:
      return "    udp dport 5060 drop\n";
    case Udp5060::kRejectPortUnreachable:
      return reject + "port-unreachable\n";
    case Udp5060::kRejectHostUnreachable:
      return reject + (v6 ? "addr-unreachable\n" : "host-unreachable\n");
    case Udp5060::kRejectProhibited:
      return reject + "admin-prohibited\n";
  }
  return "";
}

// The client's media ports, as the check's --media-ports has them by
// default; the responder's media port.
constexpr const char* kMediaRange = "16384-32767";
constexpr const char* kResponderMediaPort = "5004";

std::string mediaRangeRule(const RouterSetup& setup) {
  if (!setup.dropMediaRange) return "";
  return std::string("    iifname \"r0\" udp sport ") + kMediaRange + " drop\n" +
         "    iifname \"r1\" udp dport " + kMediaRange + " drop\n";
}

// The first two bits of the UDP payload are RTP's version: 2.
std::string mediaReturnRule(const RouterSetup& setup) {
  if (!setup.dropMediaReturn) return "";
  return std::string("    iifname \"r1\" udp sport ") + kResponderMediaPort + " @th,64,2 2 drop\n";
}

// Last in the forward chain: what the rules before let through, the
// firewall then holds to the flows opened from inside.
std::string firewallRule(const RouterSetup& setup) {
  if (!setup.statefulFirewall) return "";
  return "    ct state established,related accept\n"
         "    iifname \"r1\" drop\n";
}

// The probe is 18 bytes: 26 of UDP. The counter starts at 0, so the first
// is the one dropped.
std::string firstProbeRule(const RouterSetup& setup) {
  if (!setup.dropFirstProbe) return "";
  return "    iifname \"r0\" udp dport 5060 udp length 26 numgen inc mod 1000000 0 drop\n";
}

// Toward the server's second address from the router's second outside
// address, ahead of the masquerade; the port is kept where it is free.
std::string addressMappingRule(const RouterSetup& setup, bool v6) {
  if (!setup.addressDependentMapping || v6) return "";
  return "    oifname \"r1\" ip daddr 192.0.2.3 meta l4proto udp snat to 192.0.2.4\n";
}

std::string dscpRemarkRule(DscpRemark remark, bool v6) {
  if (remark == DscpRemark::kNone) return "";
  const char* from = remark == DscpRemark::kUpstream ? "r0" : "r1";
  return std::string("    iifname \"") + from + "\" meta l4proto udp " + (v6 ? "ip6" : "ip") +
         " dscp set cs0\n";
}

// What both families' tables share: the rule for UDP to 5060 on the way
// through, and the masquerade on the way out.
// SIP over TLS dropped, as a firewall that lets only 5060 out, or reset.
std::string tlsRule(Tcp5061 rule) {
  switch (rule) {
    case Tcp5061::kForward:
      break;
    case Tcp5061::kDrop:
      return "    tcp dport 5061 drop\n";
    case Tcp5061::kReset:
      return "    tcp dport 5061 reject with tcp reset\n";
  }
  return "";
}

std::string forwardAndNat(const RouterSetup& setup, bool v6) {
  return "  chain forward {\n"
         "    type filter hook forward priority filter; policy accept;\n" +
         forwardRule(setup.udp5060, v6) + tlsRule(setup.tcp5061) + firstProbeRule(setup) +
         mediaRangeRule(setup) + mediaReturnRule(setup) + dscpRemarkRule(setup.dscpRemark, v6) +
         firewallRule(setup) +
         "  }\n"
         "  chain postrouting {\n"
         "    type nat hook postrouting priority srcnat; policy accept;\n" +
         (setup.masquerade ? addressMappingRule(setup, v6) : "") +
         std::string(setup.masquerade && setup.remapPorts
                         ? "    oifname \"r1\" meta l4proto udp masquerade to :20000-29999\n"
                         : "") +
         std::string(setup.masquerade && setup.randomPorts
                         ? "    oifname \"r1\" meta l4proto udp masquerade random\n"
                         : "") +
         (setup.masquerade ? "    oifname \"r1\" masquerade\n" : "") + "  }\n";
}

// Filtering looser than conntrack's and hairpinning both take a packet to a
// mapped port to the client behind it: each mapping made on the way out is
// remembered, the mapped port with the client's address and port, and such
// a packet that no connection expects is taken there (with address-
// dependent filtering only from an address that mapping has sent to).
bool remembersMappings(const RouterSetup& setup) {
  return setup.masquerade &&
         (setup.hairpin || setup.filtering != RouterSetup::Filtering::kAddressAndPortDependent);
}

std::string natBehaviour(const RouterSetup& setup, bool v6, const std::string& outside) {
  if (!remembersMappings(setup)) return "";
  const std::string family = v6 ? "ip6" : "ip";
  // IPv6 keeps the client's address only, and the mapped port is taken to
  // be the client's, which the masquerade keeps where it is free: nft 1.0.6
  // cannot update a map with an IPv6 address and a port as the value.
  const std::string client = v6 ? "ip6 saddr" : "ip saddr . udp sport";
  const std::string remembered =
      v6 ? "ct original ip6 saddr" : "ct original ip saddr . ct original proto-src";
  std::string rules =
      "  map mapped {\n"
      "    typeof udp dport : " +
      client +
      "\n"
      "    flags dynamic,timeout\n"
      "    timeout 180s\n"
      "  }\n"
      // Each mapped port with the addresses it has sent to: only its own
      // count, as other mappings of the same client go elsewhere.
      "  set contacted {\n"
      "    typeof udp sport . " +
      family +
      " daddr\n"
      "    flags dynamic,timeout\n"
      "    timeout 180s\n"
      "  }\n"
      // After the masquerade, which has chosen the mapped port by then.
      "  chain remember {\n"
      "    type filter hook postrouting priority srcnat + 1; policy accept;\n"
      "    oifname \"r1\" meta l4proto udp ct direction original update @mapped { ct reply "
      "proto-dst : " +
      remembered +
      " }\n"
      "    oifname \"r1\" meta l4proto udp ct direction original update @contacted { udp sport . " +
      family +
      " daddr }\n"
      "  }\n"
      "  chain inbound {\n"
      "    type nat hook prerouting priority dstnat; policy accept;\n";
  const std::string toClient = " meta l4proto udp dnat " + family + " to udp dport map @mapped\n";
  switch (setup.filtering) {
    case RouterSetup::Filtering::kAddressAndPortDependent:
      break;
    case RouterSetup::Filtering::kAddressDependent:
      rules += "    iifname \"r1\" udp dport . " + family + " saddr @contacted" + toClient;
      break;
    case RouterSetup::Filtering::kEndpointIndependent:
      rules += "    iifname \"r1\"" + toClient;
      break;
  }
  if (!setup.hairpin) return rules + "  }\n";
  const std::string hairpinned =
      "    iifname \"r0\" " + family + " daddr " + outside + toClient + "  }\n";
  if (setup.hairpinKeepsSource) return rules + hairpinned;
  // A hairpinned packet leaves by the way it came, from the router's
  // outside address: the client sees the sender's mapping, as a host
  // outside would.
  return rules + hairpinned +
         "  chain hairpin {\n"
         "    type nat hook postrouting priority srcnat; policy accept;\n"
         "    iifname \"r0\" oifname \"r0\" meta l4proto udp snat " +
         family + " to " + outside +
         "\n"
         "  }\n";
}

// What the router does to fragments and to the ICMP that path-MTU discovery
// needs.
std::string pathRules(const RouterSetup& setup, bool v6) {
  std::string rules;
  if (setup.dropFragments) {
    // Before conntrack's reassembly (-400), which would otherwise hand the
    // rules whole datagrams.
    rules +=
        "  chain fragments {\n"
        "    type filter hook prerouting priority -450; policy accept;\n" +
        std::string(v6 ? "    frag frag-off != 0 drop\n" : "    ip frag-off & 0x1fff != 0 drop\n") +
        "  }\n";
  }
  if (setup.dropFragmentsDownstream) {
    rules +=
        "  chain fragments_in {\n"
        "    type filter hook prerouting priority -450; policy accept;\n" +
        std::string(v6 ? "    iifname \"r1\" frag frag-off != 0 drop\n"
                       : "    iifname \"r1\" ip frag-off & 0x1fff != 0 drop\n") +
        "  }\n";
  }
  if (setup.dropEveryOtherTimeExceeded) {
    rules +=
        "  chain time_exceeded {\n"
        "    type filter hook output priority filter; policy accept;\n" +
        std::string(v6 ? "    icmpv6 type time-exceeded numgen inc mod 2 0 drop\n"
                       : "    icmp type time-exceeded numgen inc mod 2 0 drop\n") +
        "  }\n";
  }
  if (setup.dropFragmentationNeeded) {
    const std::string rule =
        v6 ? "    icmpv6 type packet-too-big drop\n"
           : "    icmp type destination-unreachable icmp code frag-needed drop\n";
    rules +=
        "  chain no_mtu_sent {\n"
        "    type filter hook output priority filter; policy accept;\n" +
        rule +
        "  }\n"
        "  chain no_mtu_passed {\n"
        "    type filter hook forward priority filter; policy accept;\n" +
        rule + "  }\n";
  }
  return rules;
}

// The network between router i-1 and router i (0: the client's, the
// routers' count: the server's): its address with the host number host.
std::string linkAddress(const Topology& topology, std::size_t i, bool v6, std::size_t host) {
  const std::size_t routers = topology.routers.size();
  const std::string number = std::to_string(host);
  if (i == routers) return (v6 ? "2001:db8::" : "192.0.2.") + number;
  if (v6) return (i == 0 ? std::string("fd77::") : "fd77:0:0:" + std::to_string(i) + "::") + number;
  const bool carrier = i > 0 && topology.routers[i].carrierInside;
  if (i == 0 && topology.routers.front().longInsideAddress) return "10.177.100." + number;
  if (i > 0 && topology.routers[i].coreInside)
    return "10.99." + std::to_string(i - 1) + "." + number;
  return (carrier ? "100.64." : "10.77.") + std::to_string(i) + "." + number;
}

std::string mtuLine(const RouterSetup& setup, const char* device) {
  if (setup.outsideMtu <= 0) return "";
  return "link set " + std::string(device) + " mtu " + std::to_string(setup.outsideMtu) + "\n";
}

// The first router's inside link, at either end.
std::string insideMtuLine(const RouterSetup& setup, const char* device) {
  if (setup.insideMtu <= 0) return "";
  return "link set " + std::string(device) + " mtu " + std::to_string(setup.insideMtu) + "\n";
}

// The client's second address and its route toward the server's second
// address, which takes it as the source.
std::string clientSecondAddressLines(const Topology& topology) {
  if (!topology.routers.front().clientSecondAddress) return "";
  return "addr add 10.77.0.3/24 dev c0\n"
         "route add 192.0.2.3/32 via " +
         linkAddress(topology, 0, false, 1) + " src 10.77.0.3\n";
}

// `ip -batch` lines for router i's links, addresses and routes. Each router
// routes what is for the server onward, and what is for the networks
// behind it back through the router before it, for routers that do not
// masquerade.
std::string routerLinks(const Topology& topology, std::size_t i) {
  const std::size_t count = topology.routers.size();
  const std::string inside = linkAddress(topology, i, false, 1);
  const std::string inside6 = linkAddress(topology, i, true, 1);
  const std::string outside = routerOutsideAddress(topology, i);
  const std::string outside6 = routerOutsideAddress(topology, i, true);
  std::string lines =
      "link set lo up\n"
      "addr add " +
      inside +
      "/24 dev r0\n"
      "addr add " +
      inside6 +
      "/64 dev r0\n"
      "addr add " +
      outside +
      "/24 dev r1\n"
      "addr add " +
      outside6 + "/64 dev r1\n" + mtuLine(topology.routers[i], "r1") +
      (i > 0 ? mtuLine(topology.routers[i - 1], "r0") : insideMtuLine(topology.routers[i], "r0")) +
      (topology.routers[i].addressDependentMapping && i + 1 == count
           ? "addr add 192.0.2.4/24 dev r1\n"
           : "") +
      "link set r0 up\n"
      "link set r1 up\n";
  if (i + 1 < count) {
    lines += "route add default via " + linkAddress(topology, i + 1, false, 1) + "\n" +
             "route add default via " + linkAddress(topology, i + 1, true, 1) + "\n";
  }
  for (std::size_t behind = 0; i > 0 && behind < i; ++behind) {
    lines += "route add " + linkAddress(topology, behind, false, 0) + "/24 via " +
             linkAddress(topology, i, false, 2) + "\n" + "route add " +
             linkAddress(topology, behind, true, 0) + "/64 via " +
             linkAddress(topology, i, true, 2) + "\n";
  }
  // The IPv6 neighbours on both sides, as for the client.
  lines += "neigh replace " + linkAddress(topology, i, true, 2) + " lladdr " +
           (i == 0 ? std::string(kC0) : middleHardware(i, 2)) + " dev r0 nud permanent\n";
  if (i + 1 == count) {
    lines += "neigh replace 2001:db8::2 lladdr " + std::string(kS0) +
             " dev r1 nud permanent\n"
             "neigh replace 2001:db8::3 lladdr " +
             std::string(kS0) + " dev r1 nud permanent\n";
  } else {
    lines += "neigh replace " + linkAddress(topology, i + 1, true, 1) + " lladdr " +
             middleHardware(i + 1, 1) + " dev r1 nud permanent\n";
  }
  return lines;
}

}  // namespace

// A lock file that this process can lock belongs to a run that is gone:
// killed before its destructors ran. What it left goes, then the file.
// Whatever has no lock file is left alone: nothing proves its run is gone.
void removeStaleRuns(const std::filesystem::path& owners) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(owners, error)) {
    if (entry.path().extension() != ".lock") continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const std::string theirs = kPrefix + entry.path().stem().string() + "-";
      // The links' programs first: they keep a deleted namespace alive.
      std::error_code unread;
      for (const auto& made : std::filesystem::directory_iterator(owners, unread)) {
        const std::string name = made.path().filename();
        if (name.starts_with(theirs) && made.path().extension() == ".link") {
          removeLinkLeftovers(made.path());
        }
        // A STUN server's files (lab_fixture.h), a SIP case's certificates and
        // server configurations; their servers died with their run.
        if (name.starts_with(theirs) &&
            (made.path().extension() == ".stun" || made.path().extension() == ".sip")) {
          std::filesystem::remove_all(made.path(), unread);
        }
      }
      // A namespace's resolver configuration, which `ip netns exec` reads.
      for (const auto& made : std::filesystem::directory_iterator("/etc/netns", unread)) {
        if (made.path().filename().string().starts_with(theirs)) {
          std::filesystem::remove_all(made.path(), unread);
        }
      }
      std::istringstream lines(runToEnd({"ip", "netns", "list"}).out);
      for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find(' '));
        if (name.starts_with(theirs)) runToEnd({"ip", "netns", "delete", name});
      }
      ::unlink(entry.path().c_str());
    }
    ::close(fd);
  }
}

const std::string& whyUnavailable() {
  static const std::string reason = findReason();
  return reason;
}

std::string routerRuleset(const RouterSetup& setup, const std::string& outside,
                          const std::string& outside6) {
  // The helper speaks both families.
  const std::string helper = !setup.sipHelper
                                 ? ""
                                 : "  ct helper sip-5060 {\n"
                                   "    type \"sip\" protocol udp;\n"
                                   "  }\n"
                                   "  ct helper sip-5060-tcp {\n"
                                   "    type \"sip\" protocol tcp;\n"
                                   "  }\n"
                                   "  chain prerouting {\n"
                                   "    type filter hook prerouting priority "
                                   "filter; policy accept;\n"
                                   "    udp dport 5060 ct helper set \"sip-5060\"\n"
                                   "    tcp dport 5060 ct helper set \"sip-5060-tcp\"\n"
                                   "  }\n";
  return "table ip lab {\n" + helper + forwardAndNat(setup, false) +
         natBehaviour(setup, false, outside) + pathRules(setup, false) + "}\n" +
         "table ip6 lab6 {\n" + helper + forwardAndNat(setup, true) +
         natBehaviour(setup, true, outside6) + pathRules(setup, true) + "}\n";
}

std::string routerInsideAddress(const Topology& topology, std::size_t i, bool v6) {
  return linkAddress(topology, i, v6, 1);
}

std::string routerOutsideAddress(const Topology& topology, std::size_t i, bool v6) {
  return linkAddress(topology, i + 1, v6, i + 1 == topology.routers.size() ? 1 : 2);
}

Namespace::Namespace(std::string name) : name_(std::move(name)) {
  runOrThrow({"ip", "netns", "add", name_});
}

Namespace::~Namespace() { runToEnd({"ip", "netns", "delete", name_}); }

void Namespace::enter() const {
  const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
  const bool joined = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
  if (!joined) throw std::runtime_error("lab: cannot join the network namespace " + name_);
}

Lab::Lab(const RouterSetup& setup, const std::optional<LinkImpairment>& impairment)
    : Lab(Topology({setup}), impairment) {}

Lab::Lab(const Topology& topology, const std::optional<LinkImpairment>& impairment)
    : prefix_(labPrefix()), client_(prefix_ + "-client"), server_(prefix_ + "-server") {
  if (topology.routers.empty()) throw std::invalid_argument("lab: a topology without a router");
  const std::size_t count = topology.routers.size();
  routers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The first keeps the name a lab of one router has always had.
    routers_.push_back(
        std::make_unique<Namespace>(prefix_ + "-router" + (i == 0 ? "" : std::to_string(i))));
  }
  // No duplicate address detection: the lab's addresses are its own, and
  // until detection ends an IPv6 address cannot be used. Set before the
  // interfaces exist, which take their settings from "default".
  std::vector<const Namespace*> all{&client_, &server_};
  for (const auto& router : routers_) all.push_back(router.get());
  for (const Namespace* ns : all) {
    runOrThrow({"sysctl", "-q", "-w", "net.ipv6.conf.default.accept_dad=0",
                "net.ipv6.conf.all.accept_dad=0"},
               "", ns->name());
  }
  // Fixed hardware addresses, for the IPv6 neighbours below.
  runOrThrow({"ip", "link", "add", "c0", "address", kC0, "netns", client_.name(), "type", "veth",
              "peer", "name", "r0", "address", kR0, "netns", routers_.front()->name()});
  for (std::size_t i = 1; i < count; ++i) {
    runOrThrow({"ip", "link", "add", "r1", "address", middleHardware(i, 2), "netns",
                routers_[i - 1]->name(), "type", "veth", "peer", "name", "r0", "address",
                middleHardware(i, 1), "netns", routers_[i]->name()});
  }
  const Namespace& last = *routers_.back();
  if (impairment) {
    ipBatch(last, "tuntap add dev r1 mode tap\nlink set r1 address " + std::string(kR1) + "\n");
    ipBatch(server_, "tuntap add dev s0 mode tap\nlink set s0 address " + std::string(kS0) + "\n");
  } else {
    runOrThrow({"ip", "link", "add", "s0", "address", kS0, "netns", server_.name(), "type", "veth",
                "peer", "name", "r1", "address", kR1, "netns", last.name()});
  }
  ipBatch(client_,
          "link set lo up\n"
          "addr add " +
              linkAddress(topology, 0, false, 2) +
              "/24 dev c0\n"
              "addr add fd77::2/64 dev c0\n"
              "link set c0 up\n" +
              insideMtuLine(topology.routers.front(), "c0") + "route add default via " +
              linkAddress(topology, 0, false, 1) +
              "\n"
              "route add default via fd77::1\n"
              "neigh replace fd77::1 lladdr " +
              std::string(kR0) + " dev c0 nud permanent\n" + clientSecondAddressLines(topology));
  for (std::size_t i = 0; i < count; ++i) {
    ipBatch(*routers_[i], routerLinks(topology, i));
  }
  ipBatch(server_,
          "link set lo up\n"
          "addr add 192.0.2.2/24 dev s0\n"
          "addr add 192.0.2.3/24 dev s0\n"
          "addr add 2001:db8::2/64 dev s0\n"
          "addr add 2001:db8::3/64 dev s0\n" +
              mtuLine(topology.routers.back(), "s0") +
              "link set s0 up\n"
              "route add default via 192.0.2.1\n"
              "route add default via 2001:db8::1\n"
              "neigh replace 2001:db8::1 lladdr " +
              std::string(kR1) + " dev s0 nud permanent\n");

  if (impairment) {
    // The IPv4 neighbours too, on a lossy link: a lost ARP request or answer
    // would lose probes that the link itself passed.
    ipBatch(last, "neigh replace 192.0.2.2 lladdr " + std::string(kS0) +
                      " dev r1 nud permanent\n"
                      "neigh replace 192.0.2.3 lladdr " +
                      std::string(kS0) + " dev r1 nud permanent\n");
    ipBatch(server_,
            "neigh replace 192.0.2.1 lladdr " + std::string(kR1) + " dev s0 nud permanent\n");
  }

  for (std::size_t i = 0; i < count; ++i) {
    const RouterSetup& setup = topology.routers[i];
    // A ruleset naming the SIP helper makes the kernel load nf_conntrack_sip
    // where it is a module.
    runOrThrow({"nft", "-f", "-"},
               routerRuleset(setup, routerOutsideAddress(topology, i),
                             routerOutsideAddress(topology, i, true)),
               routers_[i]->name());
    std::vector<std::string> sysctl{"sysctl", "-q", "-w", "net.ipv4.ip_forward=1",
                                    "net.ipv6.conf.all.forwarding=1"};
    if (setup.udpTimeoutSeconds > 0) {
      const std::string seconds = std::to_string(setup.udpTimeoutSeconds);
      sysctl.push_back("net.netfilter.nf_conntrack_udp_timeout=" + seconds);
      sysctl.push_back("net.netfilter.nf_conntrack_udp_timeout_stream=" + seconds);
    }
    runOrThrow(sysctl, "", routers_[i]->name());
  }
  if (impairment) {
    link_ = std::make_unique<ImpairedLink>(std::filesystem::path(kOwnersDir) / (prefix_ + ".link"),
                                           TapEnd{last.name(), "r1"}, TapEnd{server_.name(), "s0"},
                                           *impairment);
  }
}

}  // namespace lab
