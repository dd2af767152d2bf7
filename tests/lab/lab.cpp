#include "lab.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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

// What both families' tables share: the rule for UDP to 5060 on the way
// through, and the masquerade on the way out.
std::string forwardAndNat(const RouterSetup& setup, bool v6) {
  return "  chain forward {\n"
         "    type filter hook forward priority filter; policy accept;\n" +
         forwardRule(setup.udp5060, v6) +
         "  }\n"
         "  chain postrouting {\n"
         "    type nat hook postrouting priority srcnat; policy accept;\n" +
         std::string(setup.remapPorts
                         ? "    oifname \"r1\" meta l4proto udp masquerade to :20000-29999\n"
                         : "") +
         "    oifname \"r1\" masquerade\n"
         "  }\n";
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

std::string routerRuleset(const RouterSetup& setup) {
  // The helper speaks both families.
  const std::string helper = !setup.sipHelper ? ""
                                              : "  ct helper sip-5060 {\n"
                                                "    type \"sip\" protocol udp;\n"
                                                "  }\n"
                                                "  chain prerouting {\n"
                                                "    type filter hook prerouting priority "
                                                "filter; policy accept;\n"
                                                "    udp dport 5060 ct helper set \"sip-5060\"\n"
                                                "  }\n";
  return "table ip lab {\n" + helper + forwardAndNat(setup, false) + "}\n" + "table ip6 lab6 {\n" +
         helper + forwardAndNat(setup, true) + "}\n";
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
    : prefix_(labPrefix()),
      client_(prefix_ + "-client"),
      router_(prefix_ + "-router"),
      server_(prefix_ + "-server") {
  // No duplicate address detection: the lab's addresses are its own, and
  // until detection ends an IPv6 address cannot be used. Set before the
  // interfaces exist, which take their settings from "default".
  for (const Namespace* ns : {&client_, &router_, &server_}) {
    runOrThrow({"sysctl", "-q", "-w", "net.ipv6.conf.default.accept_dad=0",
                "net.ipv6.conf.all.accept_dad=0"},
               "", ns->name());
  }
  // Fixed hardware addresses, for the IPv6 neighbours below.
  runOrThrow({"ip", "link", "add", "c0", "address", kC0, "netns", client_.name(), "type", "veth",
              "peer", "name", "r0", "address", kR0, "netns", router_.name()});
  if (impairment) {
    ipBatch(router_, "tuntap add dev r1 mode tap\nlink set r1 address " + std::string(kR1) + "\n");
    ipBatch(server_, "tuntap add dev s0 mode tap\nlink set s0 address " + std::string(kS0) + "\n");
  } else {
    runOrThrow({"ip", "link", "add", "s0", "address", kS0, "netns", server_.name(), "type", "veth",
                "peer", "name", "r1", "address", kR1, "netns", router_.name()});
  }
  const std::string inside = setup.longInsideAddress ? "10.177.100." : "10.77.0.";
  ipBatch(client_,
          "link set lo up\n"
          "addr add " +
              inside +
              "2/24 dev c0\n"
              "addr add fd77::2/64 dev c0\n"
              "link set c0 up\n"
              "route add default via " +
              inside +
              "1\n"
              "route add default via fd77::1\n"
              "neigh replace fd77::1 lladdr " +
              std::string(kR0) + " dev c0 nud permanent\n");
  ipBatch(router_,
          "link set lo up\n"
          "addr add " +
              inside +
              "1/24 dev r0\n"
              "addr add 192.0.2.1/24 dev r1\n"
              "addr add fd77::1/64 dev r0\n"
              "addr add 2001:db8::1/64 dev r1\n"
              "link set r0 up\n"
              "link set r1 up\n"
              "neigh replace fd77::2 lladdr " +
              std::string(kC0) +
              " dev r0 nud permanent\n"
              "neigh replace 2001:db8::2 lladdr " +
              std::string(kS0) + " dev r1 nud permanent\n");
  ipBatch(server_,
          "link set lo up\n"
          "addr add 192.0.2.2/24 dev s0\n"
          "addr add 2001:db8::2/64 dev s0\n"
          "link set s0 up\n"
          "neigh replace 2001:db8::1 lladdr " +
              std::string(kR1) + " dev s0 nud permanent\n");

  if (impairment) {
    // The IPv4 neighbours too, on a lossy link: a lost ARP request or answer
    // would lose probes that the link itself passed.
    ipBatch(router_,
            "neigh replace 192.0.2.2 lladdr " + std::string(kS0) + " dev r1 nud permanent\n");
    ipBatch(server_,
            "neigh replace 192.0.2.1 lladdr " + std::string(kR1) + " dev s0 nud permanent\n");
  }

  // A ruleset naming the SIP helper makes the kernel load nf_conntrack_sip
  // where it is a module.
  runOrThrow({"nft", "-f", "-"}, routerRuleset(setup), router_.name());

  std::vector<std::string> sysctl{"sysctl", "-q", "-w", "net.ipv4.ip_forward=1",
                                  "net.ipv6.conf.all.forwarding=1"};
  if (setup.udpTimeoutSeconds > 0) {
    const std::string seconds = std::to_string(setup.udpTimeoutSeconds);
    sysctl.push_back("net.netfilter.nf_conntrack_udp_timeout=" + seconds);
    sysctl.push_back("net.netfilter.nf_conntrack_udp_timeout_stream=" + seconds);
  }
  runOrThrow(sysctl, "", router_.name());
  if (impairment) {
    link_ = std::make_unique<ImpairedLink>(std::filesystem::path(kOwnersDir) / (prefix_ + ".link"),
                                           TapEnd{router_.name(), "r1"},
                                           TapEnd{server_.name(), "s0"}, *impairment);
  }
}

}  // namespace lab
