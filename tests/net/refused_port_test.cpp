// The system's choice of port, never one the responder refuses: in a network
// namespace of the test's own whose ephemeral range is 33848 (refused:
// Jenkins discovery) and 33849, the kernel draws either at random, so every
// socket must end on 33849, whatever was set on it before it was bound.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "net/socket.h"
#include "net/udp_client.h"
#include "support/udp_peer.h"

namespace {

constexpr std::uint16_t kRefused = 33848;
constexpr std::uint16_t kAnswered = 33849;
// Each socket draws the refused port with even odds: without the re-bind one
// of 20 rounds passes by chance once in a million runs.
constexpr int kRounds = 20;

bool loopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

// Whether a plain socket can take the port on loopback: the socket layer
// closed what it held there.
bool portFree(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(testsupport::kLoopback);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Runs body on a thread of its own in a new network namespace (loopback up,
// a peer bound in the usual range, then the range narrowed); the test's
// other threads stay where they are, and the namespace ends with the thread.
// Skips where no namespace can be made.
void inNarrowedNamespace(const std::function<void(testsupport::UdpPeer&)>& body) {
  std::string failure;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      failure = std::string("no network namespace of the test's own: ") + std::strerror(errno);
      return;
    }
    if (!loopbackUp()) {
      failure = "loopback did not come up in the namespace";
      return;
    }
    testsupport::UdpPeer peer;
    std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range << kRefused << ' ' << kAnswered << '\n';
    range.close();
    if (!range || peer.bindError() != 0) {
      failure = "the namespace's ephemeral range could not be narrowed";
      return;
    }
    body(peer);
  }).join();
  if (!failure.empty()) GTEST_SKIP() << failure << " (needs root)";
}

TEST(RefusedPortTest, ABoundSocketKeepsWhatWasSetOnIt) {
  inNarrowedNamespace([](testsupport::UdpPeer&) {
    constexpr std::uint8_t kExpedited = 46 << 2;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      const net::SocketLayer layer;
      net::UdpSocket socket;
      ASSERT_TRUE(socket.open());
      // Set before the bind: a replacement must carry both.
      ASSERT_EQ(socket.setTrafficClass(kExpedited), 0);
      ASSERT_EQ(socket.reportTrafficClass(), 0);
      ASSERT_EQ(socket.bind(probe::Endpoint::ipv4(testsupport::kLoopback, 0)), 0);
      probe::Endpoint local{};
      ASSERT_EQ(socket.localEndpoint(local), 0);
      EXPECT_EQ(local.port, kAnswered);
      std::size_t sent = 0;
      ASSERT_EQ(socket.sendTo(local, "x", 1, sent), 0);
      bool readable = false;
      ASSERT_EQ(
          socket.waitReadable(std::chrono::steady_clock::now() + std::chrono::seconds(1), readable),
          0);
      char buffer[4];
      const net::Receipt receipt = socket.receive(buffer, sizeof buffer);
      ASSERT_EQ(receipt.kind, net::Receipt::Kind::kDatagram);
      EXPECT_EQ(receipt.trafficClass, kExpedited);
      socket.close();
      EXPECT_TRUE(portFree(kRefused));
    }
  });
}

TEST(RefusedPortTest, TheWindowsClientSendsFromAnAnsweredPort) {
  inNarrowedNamespace([](testsupport::UdpPeer& peer) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      net::TIdUDPClient client(nullptr);
      client.Host = "127.0.0.1";
      client.Port = peer.port();
      // Never bound by the client: the first send binds it, and the port
      // stays the socket's for every later press.
      for (int press = 0; press < 2; ++press) {
        client.send("x");
        EXPECT_EQ(client.localEndpoint().port, kAnswered);
        EXPECT_EQ(peer.receiveOne().fromPort, kAnswered);
      }
      client.setActive(false);
      EXPECT_TRUE(portFree(kRefused));
    }
  });
}

}  // namespace
