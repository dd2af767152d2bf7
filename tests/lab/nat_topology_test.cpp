// What each router of the lab does, seen with plain sockets from the
// namespaces: the NAT's mapping, filtering and hairpinning, the outer
// link's MTU, fragments and ICMP dropped, two NATs in a row and routers in
// a line. The check's own lab cases rely on these.
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "lab_fixture.h"
#include "probe/probe_format.h"

namespace lab {
namespace {

constexpr std::uint16_t kPeerPort = 7000;

struct Received {
  std::string bytes;
  std::string address;
  std::uint16_t port = 0;
};

// An ICMP error that came back for what a socket sent.
struct IcmpError {
  std::string offender;  // who sent it
  int type = -1;
  int code = -1;
};

sockaddr_in endpoint(const std::string& address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &result.sin_addr);
  return result;
}

std::string addressText(const in_addr& address) {
  std::array<char, INET_ADDRSTRLEN> text{};
  ::inet_ntop(AF_INET, &address, text.data(), text.size());
  return text.data();
}

// An IPv4 UDP socket bound in a namespace, used from the test's thread.
class Socket {
 public:
  Socket(const Namespace& ns, const std::string& address = "0.0.0.0", std::uint16_t port = 0)
      : fd_(ns.run([&] {
          const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
          const sockaddr_in local = endpoint(address, port);
          if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
          }
          return fd;
        })) {
    if (fd_ < 0) throw std::runtime_error("lab: cannot bind a socket in " + ns.name());
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  std::uint16_t port() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
  }

  void option(int level, int name, int value) const {
    ASSERT_EQ(::setsockopt(fd_, level, name, &value, sizeof value), 0) << std::strerror(errno);
  }

  // False when the system refused it (EMSGSIZE above a known path MTU, with
  // the don't-fragment bit on).
  bool sendTo(const std::string& address, std::uint16_t port, std::string_view bytes) const {
    const sockaddr_in to = endpoint(address, port);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(bytes.size());
  }

  // The next datagram within wait; ICMP errors queued meanwhile are skipped.
  std::optional<Received> receive(std::chrono::milliseconds wait) const {
    const auto until = std::chrono::steady_clock::now() + wait;
    std::string buffer(65536, '\0');
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd readable{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      if ((readable.revents & POLLIN) == 0) {
        // An ICMP error, which is not what is waited for.
        int pending = 0;
        socklen_t size = sizeof pending;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &size);
        static_cast<void>(error(0ms));
        continue;
      }
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &size);
      if (got < 0) continue;  // an error that was queued as the socket's
      return Received{buffer.substr(0, static_cast<std::size_t>(got)), addressText(from.sin_addr),
                      ntohs(from.sin_port)};
    }
  }

  // The next ICMP error within wait, with IP_RECVERR on.
  std::optional<IcmpError> error(std::chrono::milliseconds wait) const {
    pollfd errors{fd_, 0, 0};
    if (::poll(&errors, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    std::array<char, 512> control{};
    std::array<char, 2048> payload{};
    iovec data{payload.data(), payload.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    if (::recvmsg(fd_, &message, MSG_ERRQUEUE) < 0) return std::nullopt;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_RECVERR) continue;
      sock_extended_err extended{};
      std::memcpy(&extended, CMSG_DATA(header), sizeof extended);
      if (extended.ee_origin != SO_EE_ORIGIN_ICMP) continue;
      sockaddr_in offender{};
      std::memcpy(&offender,
                  CMSG_DATA(header) + sizeof extended,  // NOLINT(*-pointer-arithmetic)
                  sizeof offender);
      return IcmpError{addressText(offender.sin_addr), extended.ee_type, extended.ee_code};
    }
    return std::nullopt;
  }

 private:
  int fd_;
};

// The path MTU that ns has learnt toward address: what a socket connected
// there reads.
int pathMtu(const Namespace& ns, const std::string& address) {
  return ns.run([&] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = endpoint(address, kPeerPort);
    int mtu = -1;
    socklen_t size = sizeof mtu;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
        ::getsockopt(fd, IPPROTO_IP, IP_MTU, &mtu, &size) != 0) {
      mtu = -1;
    }
    ::close(fd);
    return mtu;
  });
}

// The mapped port in the responder's "OK 192.0.2.1:PORT"; 0 for no answer.
// outside is a pattern.
int mappedPort(const std::optional<Received>& answer, const char* outside = R"(192\.0\.2\.1)") {
  std::smatch port;
  if (!answer || !std::regex_match(answer->bytes, port,
                                   std::regex(std::string("OK ") + outside + ":([0-9]+)"))) {
    return 0;
  }
  return std::stoi(port[1]);
}

// The real responder on both server addresses at one port.
std::unique_ptr<Process> responderOn(const Lab& lab, std::uint16_t port) {
  auto responder = std::make_unique<Process>(
      lab.server().name(),
      std::vector<std::string>{RESPONDER_PATH, "--listen", kServerHost, "--listen",
                               kServerAlternateHost, "--port", std::to_string(port),
                               // Two of them in one namespace: media on any free port.
                               "--media-port", "0"},
      environmentWithout({}));
  if (!responder->waitForErr("listening on", 10s)) {
    throw std::runtime_error("lab: the responder did not start: " + responder->err());
  }
  return responder;
}

struct MappingCase {
  const char* name;
  RouterSetup router;
  bool oneMapping;  // one port toward every endpoint, the local one
};

class MappingTest : public LabTest, public testing::WithParamInterface<MappingCase> {};

// One local port toward the server's main and other port and its other
// address.
TEST_P(MappingTest, OneLocalPortTowardThreeEndpoints) {
  const Lab lab(GetParam().router);
  const auto main = responderOn(lab, kSipPort);
  const auto alternate = responderOn(lab, kAlternatePort);
  const Socket client(lab.client());
  std::set<int> ports;
  for (const auto& [host, port] :
       {std::pair{kServerHost, kSipPort}, std::pair{kServerHost, kAlternatePort},
        std::pair{kServerAlternateHost, kSipPort}}) {
    ASSERT_TRUE(client.sendTo(host, port, probe::kProbe));
    const int mapped = mappedPort(client.receive(2s));
    ASSERT_NE(mapped, 0) << host << ":" << port;
    ports.insert(mapped);
  }
  if (GetParam().oneMapping) {
    EXPECT_EQ(ports, std::set<int>{client.port()});
  } else {
    // Three ports drawn at random: all alike only by a chance of 1e-9.
    EXPECT_GT(ports.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lab, MappingTest,
    testing::Values(MappingCase{"Masquerade", {}, true},
                    MappingCase{"MasqueradeRandom", {.randomPorts = true}, false}),
    [](const testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

// Toward the server's second address the router maps from its second
// outside address, keeping the port both times.
TEST_F(LabTest, AnAddressDependentMappingKeepsThePort) {
  const Lab lab({.addressDependentMapping = true});
  const auto main = responderOn(lab, kSipPort);
  const Socket client(lab.client());
  ASSERT_TRUE(client.sendTo(kServerHost, kSipPort, probe::kProbe));
  EXPECT_EQ(mappedPort(client.receive(2s)), client.port());
  ASSERT_TRUE(client.sendTo(kServerAlternateHost, kSipPort, probe::kProbe));
  EXPECT_EQ(mappedPort(client.receive(2s), R"(192\.0\.2\.4)"), client.port());
}

struct FilteringCase {
  const char* name;
  RouterSetup::Filtering filtering;
  bool otherPortGetsIn;
  bool otherAddressGetsIn;
};

class FilteringTest : public LabTest, public testing::WithParamInterface<FilteringCase> {};

// The client sends to one endpoint; the server answers from it, from its
// other port and from its other address, to the mapping it saw.
TEST_P(FilteringTest, WhoGetsIn) {
  const Lab lab({.filtering = GetParam().filtering});
  const Socket contacted(lab.server(), kServerHost, kPeerPort);
  const Socket otherPort(lab.server(), kServerHost, kPeerPort + 1);
  const Socket otherAddress(lab.server(), kServerAlternateHost, kPeerPort);
  const Socket client(lab.client());
  ASSERT_TRUE(client.sendTo(kServerHost, kPeerPort, "open"));
  const auto request = contacted.receive(2s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->address, "192.0.2.1");
  // Another socket of the client's that sent to the other address opens
  // nothing for the first one's mapping.
  const Socket elsewhere(lab.client());
  ASSERT_TRUE(elsewhere.sendTo(kServerAlternateHost, kPeerPort, "elsewhere"));
  ASSERT_TRUE(otherAddress.receive(2s));
  for (const Socket* from : {&otherPort, &otherAddress, &contacted}) {
    const std::string name = from == &otherPort      ? "other port"
                             : from == &otherAddress ? "other address"
                                                     : "contacted";
    ASSERT_TRUE(from->sendTo(request->address, request->port, name));
  }
  std::set<std::string> arrived;
  while (const auto answer = client.receive(500ms)) arrived.insert(answer->bytes);
  std::set<std::string> expected{"contacted"};
  if (GetParam().otherPortGetsIn) expected.insert("other port");
  if (GetParam().otherAddressGetsIn) expected.insert("other address");
  EXPECT_EQ(arrived, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lab, FilteringTest,
    testing::Values(FilteringCase{"AddressAndPortDependent",
                                  RouterSetup::Filtering::kAddressAndPortDependent, false, false},
                    FilteringCase{"AddressDependent", RouterSetup::Filtering::kAddressDependent,
                                  true, false},
                    FilteringCase{"EndpointIndependent",
                                  RouterSetup::Filtering::kEndpointIndependent, true, true}),
    [](const testing::TestParamInfo<FilteringCase>& info) { return std::string(info.param.name); });

class HairpinTest : public LabTest, public testing::WithParamInterface<bool> {};

// Two sockets of the client, each mapped by sending to the server; one
// sends to the other's mapped address.
TEST_P(HairpinTest, ToTheOthersMapping) {
  const Lab lab({.hairpin = GetParam()});
  const Socket server(lab.server(), kServerHost, kPeerPort);
  const Socket first(lab.client());
  const Socket second(lab.client());
  std::vector<Received> mappings;
  for (const Socket* socket : {&first, &second}) {
    ASSERT_TRUE(socket->sendTo(kServerHost, kPeerPort, "map"));
    const auto seen = server.receive(2s);
    ASSERT_TRUE(seen);
    mappings.push_back(*seen);
  }
  ASSERT_TRUE(second.sendTo(mappings[0].address, mappings[0].port, "hairpin"));
  const auto arrived = first.receive(1s);
  if (!GetParam()) {
    EXPECT_FALSE(arrived) << arrived->bytes;
    return;
  }
  ASSERT_TRUE(arrived);
  EXPECT_EQ(arrived->bytes, "hairpin");
  // From the sender's mapping, as from outside.
  EXPECT_EQ(arrived->address, mappings[1].address);
  EXPECT_EQ(arrived->port, mappings[1].port);
}

// The hairpin that keeps the sender's inside address reaches the client's
// host, whose kernel drops a datagram from its own address: nothing
// arrives, as with no hairpin at all.
TEST_F(LabTest, AHairpinKeepingTheInsideSourceArrivesAsNothing) {
  const Lab lab({.hairpin = true, .hairpinKeepsSource = true});
  const Socket server(lab.server(), kServerHost, kPeerPort);
  const Socket first(lab.client());
  const Socket second(lab.client());
  ASSERT_TRUE(first.sendTo(kServerHost, kPeerPort, "map"));
  const auto seen = server.receive(2s);
  ASSERT_TRUE(seen);
  ASSERT_TRUE(second.sendTo(seen->address, seen->port, "hairpin"));
  EXPECT_FALSE(first.receive(1s));
}

// A plain router's stateful firewall: answers get in, nothing else, and
// the server sees the client's own address.
TEST_F(LabTest, AStatefulFirewallLetsInOnlyAnswers) {
  const Lab lab({.masquerade = false, .statefulFirewall = true});
  const Socket contacted(lab.server(), kServerHost, kPeerPort);
  const Socket otherPort(lab.server(), kServerHost, kPeerPort + 1);
  const Socket client(lab.client());
  ASSERT_TRUE(client.sendTo(kServerHost, kPeerPort, "open"));
  const auto request = contacted.receive(2s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->address, "10.77.0.2");
  ASSERT_TRUE(otherPort.sendTo(request->address, request->port, "other port"));
  ASSERT_TRUE(contacted.sendTo(request->address, request->port, "contacted"));
  std::set<std::string> arrived;
  while (const auto answer = client.receive(500ms)) arrived.insert(answer->bytes);
  EXPECT_EQ(arrived, std::set<std::string>{"contacted"});
}

INSTANTIATE_TEST_SUITE_P(Lab, HairpinTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "On" : "Off");
                         });

// Sizes are UDP payloads: 1472 fills a 1500-byte packet, 1372 a 1400-byte
// one, 1252 a 1280-byte one.
struct SizeCase {
  const char* name;
  Topology topology;
  std::vector<std::size_t> passing;
  std::vector<std::size_t> failing;
};

class SizeTest : public LabTest, public testing::WithParamInterface<SizeCase> {};

// Each size up from the client and down from the server, with the
// don't-fragment bit off, so that whoever needs to fragments.
TEST_P(SizeTest, EachWay) {
  const Lab lab(GetParam().topology);
  const Socket server(lab.server(), kServerHost, kPeerPort);
  const Socket client(lab.client());
  client.option(IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DONT);
  server.option(IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DONT);
  // A small datagram first, for the mapping the answers come back through.
  ASSERT_TRUE(client.sendTo(kServerHost, kPeerPort, "map"));
  const auto mapping = server.receive(2s);
  ASSERT_TRUE(mapping);
  const auto passes = [&](std::size_t size) {
    const std::string bytes(size, 'x');
    EXPECT_TRUE(client.sendTo(kServerHost, kPeerPort, bytes));
    const auto up = server.receive(500ms);
    EXPECT_TRUE(server.sendTo(mapping->address, mapping->port, bytes));
    const auto down = client.receive(500ms);
    return std::pair{up && up->bytes.size() == size, down && down->bytes.size() == size};
  };
  for (const std::size_t size : GetParam().passing) {
    EXPECT_EQ(passes(size), std::pair(true, true)) << size << " bytes (upstream, downstream)";
  }
  for (const std::size_t size : GetParam().failing) {
    EXPECT_EQ(passes(size), std::pair(false, false)) << size << " bytes (upstream, downstream)";
  }
}

// The home router's outside link has the MTU; both routers drop the
// fragments the other side of that link makes.
Topology fragmentsDroppedBeyond(int mtu) {
  return Topology{
      {{.outsideMtu = mtu, .dropFragments = true}, {.dropFragments = true, .masquerade = false}}};
}

INSTANTIATE_TEST_SUITE_P(
    Lab, SizeTest,
    testing::Values(
        SizeCase{"AllPass", Topology{{{}}}, {1200, 1472, 1473, 3000, 4000}, {}},
        SizeCase{"FragmentsDropped",
                 Topology{{{.dropFragments = true}}},
                 {1200, 1472},
                 {1473, 2000, 4000}},
        // Fragmented where the outer link needs it: at 1400 bytes,
        // at 1280, and not below.
        SizeCase{"Mtu1400", fragmentsDroppedBeyond(1400), {1200, 1372}, {1373, 1472}},
        SizeCase{"Mtu1280", fragmentsDroppedBeyond(1280), {1200, 1252}, {1253, 1372}},
        // The same outer links pass everything once reassembled.
        SizeCase{"Mtu1400Reassembled", Topology{{{.outsideMtu = 1400}}}, {1372, 1373, 4000}, {}},
        SizeCase{"Mtu1280Reassembled", Topology{{{.outsideMtu = 1280}}}, {1252, 1253, 4000}, {}}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

class BlackHoleTest : public LabTest, public testing::WithParamInterface<bool> {};

// With the don't-fragment bit on, a datagram too large for the outer link
// is lost either way; only a router that says so teaches the client the
// path's MTU, after which the system refuses such a datagram itself.
TEST_P(BlackHoleTest, TooLargeWithDontFragment) {
  const bool blackHole = GetParam();
  const Lab lab({.outsideMtu = 1400, .dropFragmentationNeeded = blackHole});
  const Socket server(lab.server(), kServerHost, kPeerPort);
  const Socket client(lab.client());
  client.option(IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DO);
  ASSERT_TRUE(client.sendTo(kServerHost, kPeerPort, std::string(1372, 'x')));
  EXPECT_TRUE(server.receive(1s));
  ASSERT_TRUE(client.sendTo(kServerHost, kPeerPort, std::string(1373, 'x')));
  EXPECT_FALSE(server.receive(500ms));
  EXPECT_EQ(pathMtu(lab.client(), kServerHost), blackHole ? 1500 : 1400);
  // Sent again: lost again in the black hole, refused at home otherwise.
  EXPECT_EQ(client.sendTo(kServerHost, kPeerPort, std::string(1373, 'x')), blackHole);
  EXPECT_FALSE(server.receive(500ms));
}

INSTANTIATE_TEST_SUITE_P(Lab, BlackHoleTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "BlackHole" : "FragmentationNeededSent");
                         });

// A home router behind a carrier's NAT: the server sees the carrier's
// outside address, the carrier the home router's, in 100.64.0.0/10.
TEST_F(LabTest, TwoNatsInARow) {
  const Topology topology{{{}, {.carrierInside = true}}};
  const Lab lab(topology);
  const auto responder = responderOn(lab, kSipPort);
  ASSERT_EQ(routerOutsideAddress(topology, 0), "100.64.1.2");
  const Socket carrier(lab.router(1), routerInsideAddress(topology, 1), kPeerPort);
  const Socket client(lab.client());
  ASSERT_TRUE(client.sendTo(kServerHost, kSipPort, probe::kProbe));
  EXPECT_NE(mappedPort(client.receive(2s)), 0);
  ASSERT_TRUE(client.sendTo(routerInsideAddress(topology, 1), kPeerPort, "to the carrier"));
  const auto seen = carrier.receive(2s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->address, "100.64.1.2");
}

// What comes back for the probe with one TTL more than there are routers.
enum class Last { kAnswer, kNothing, kIcmpError };

struct LineCase {
  const char* name;
  Udp5060 lastRouter;
  Last last;
  int type = -1;  // the ICMP error's
  int code = -1;
};

class RoutersInALineTest : public LabTest, public testing::WithParamInterface<LineCase> {};

// The home router, then two that only forward, the last of which does what
// the case says to UDP to 5060. Each TTL's time-exceeded names the router
// where it ran out, by its address toward the client.
TEST_P(RoutersInALineTest, EachHopAnswers) {
  const Topology topology{
      {{}, {.masquerade = false}, {.udp5060 = GetParam().lastRouter, .masquerade = false}}};
  const Lab lab(topology);
  const auto responder = responderOn(lab, kSipPort);
  const Socket client(lab.client());
  client.option(IPPROTO_IP, IP_RECVERR, 1);
  constexpr int kTimeExceeded = 11;
  for (std::size_t hop = 0; hop < topology.routers.size(); ++hop) {
    client.option(IPPROTO_IP, IP_TTL, static_cast<int>(hop) + 1);
    ASSERT_TRUE(client.sendTo(kServerHost, kSipPort, probe::kProbe));
    const auto error = client.error(2s);
    ASSERT_TRUE(error) << "hop " << hop + 1;
    EXPECT_EQ(error->offender, routerInsideAddress(topology, hop)) << "hop " << hop + 1;
    EXPECT_EQ(error->type, kTimeExceeded);
  }
  client.option(IPPROTO_IP, IP_TTL, static_cast<int>(topology.routers.size()) + 1);
  ASSERT_TRUE(client.sendTo(kServerHost, kSipPort, probe::kProbe));
  const auto error = client.error(1s);
  if (GetParam().last == Last::kAnswer) {
    EXPECT_FALSE(error);
    // The routers beyond the home router do not masquerade.
    EXPECT_NE(mappedPort(client.receive(1s), "10\\.77\\.1\\.2"), 0);
    return;
  }
  EXPECT_FALSE(client.receive(0ms));
  if (GetParam().last == Last::kNothing) {
    EXPECT_FALSE(error) << error->offender;
    return;
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->offender, routerInsideAddress(topology, 2));
  EXPECT_EQ(std::pair(error->type, error->code), std::pair(GetParam().type, GetParam().code));
}

constexpr int kUnreachable = 3;
constexpr int kProhibited = 13;

INSTANTIATE_TEST_SUITE_P(Lab, RoutersInALineTest,
                         testing::Values(LineCase{"Forwarded", Udp5060::kForward, Last::kAnswer},
                                         LineCase{"Dropped", Udp5060::kDrop, Last::kNothing},
                                         LineCase{"Prohibited", Udp5060::kRejectProhibited,
                                                  Last::kIcmpError, kUnreachable, kProhibited}),
                         [](const testing::TestParamInfo<LineCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lab
