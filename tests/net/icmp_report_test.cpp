// ICMP error reports other than "port unreachable", forged on loopback as a
// router on the way would send them: none may fail a press or cut its wait.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "net/socket_error.h"
#include "net/udp_client.h"
#include "probe/endpoint_text.h"
#include "support/forged_icmp.h"
#include "support/udp_peer.h"

namespace {

using testsupport::IcmpMessage;
using testsupport::UdpPeer;

const std::string kProbe = "DARED PORT CHECK\r\n";
constexpr int kWaitMs = 1000;
constexpr std::uint32_t kRouter = 0x7F0000FD;  // 127.0.0.253

struct ReportCase {
  const char* name;
  IcmpMessage message;
  // Each case probes its own loopback address: a forged "fragmentation
  // needed" lowers the path MTU to the address it names, for minutes.
  std::uint32_t peerAddress;
  net::IcmpReport::Kind kind;  // what the socket makes of it
  friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
};

using Kind = net::IcmpReport::Kind;
const ReportCase kReports[] = {
    {"host_unreachable", testsupport::kHostUnreachable, 0x7F000041, Kind::kHostUnreachable},
    {"net_unreachable", testsupport::kNetUnreachable, 0x7F000042, Kind::kNetUnreachable},
    {"prohibited", testsupport::kProhibited, 0x7F000045, Kind::kProhibited},
    {"time_exceeded", testsupport::kTimeExceeded, 0x7F000043, Kind::kTimeExceeded},
    {"fragmentation_needed", testsupport::kFragmentationNeeded, 0x7F000044,
     Kind::kFragmentationNeeded},
};

class IcmpReportTest : public ::testing::TestWithParam<ReportCase> {
 protected:
  void SetUp() override {
    if (!forger.unavailable().empty()) GTEST_SKIP() << forger.unavailable();
    client.Host = probe::toText(probe::IpAddress::fromIpv4(GetParam().peerAddress));
    client.Port = peer.port();
  }

  // A press up to the probe's arrival; the client's endpoint as the peer saw it.
  probe::Endpoint sendProbe() {
    client.send(kProbe);
    const testsupport::Datagram probe = peer.receiveOne();
    EXPECT_EQ(probe.text, kProbe);
    return probe.from;
  }

  void forgeAbout(const probe::Endpoint& clientEndpoint) {
    forger.send(GetParam().message, kRouter, clientEndpoint, peer.endpoint());
  }

  testsupport::IcmpForger forger;
  UdpPeer peer{GetParam().peerAddress};
  net::TIdUDPClient client{nullptr};
};

TEST_P(IcmpReportTest, ReportBetweenPressesLetsTheNextPressSendAndShowItsReply) {
  const probe::Endpoint local = sendProbe();
  peer.sendTo(local, "first");
  ASSERT_EQ(client.receiveString(kWaitMs), "first");

  forgeAbout(local);
  EXPECT_EQ(sendProbe(), local);
  peer.sendTo(local, "second");
  EXPECT_EQ(client.receiveString(kWaitMs), "second");
}

TEST_P(IcmpReportTest, ReportDuringTheWaitNeitherFailsNorEndsIt) {
  const probe::Endpoint local = sendProbe();
  forgeAbout(local);
  // Only the empty line: the wait ran on to its end without an error.
  EXPECT_EQ(client.receiveString(200), "");
  // And the report is gone: the next press is an ordinary one.
  sendProbe();
  peer.sendTo(local, "reply");
  EXPECT_EQ(client.receiveString(kWaitMs), "reply");
}

// With the receive buffer full of a stranger's datagrams the system has no
// room to queue the report itself: only its error is left pending, and the
// receive meets it among the datagrams.
TEST_P(IcmpReportTest, ReportWhileAStrangerFillsTheBufferLeavesTheWaitForTheReply) {
  peer.serve({testsupport::fixedReply("reply"), std::chrono::milliseconds(500)});
  client.send(kProbe);
  const probe::Endpoint local = client.localEndpoint();
  UdpPeer stranger;
  for (int i = 0; i < 2000; ++i) stranger.sendTo(local, "stranger");
  forgeAbout(local);
  EXPECT_EQ(client.receiveString(kWaitMs), "reply");
}

// The socket itself tells what the client ignores: the kind and who sent it.
TEST_P(IcmpReportTest, SocketTellsTheKindAndTheRouterOfTheLastDestinationsReport) {
  net::SocketLayer layer;
  net::UdpSocket socket;
  ASSERT_TRUE(socket.open());
  std::size_t sent = 0;
  ASSERT_EQ(socket.sendTo(peer.endpoint(), kProbe.data(), kProbe.size(), sent), 0);
  const probe::Endpoint local = peer.receiveOne().from;

  forger.send(GetParam().message, kRouter, local, peer.endpoint());
  // About a destination the socket no longer sends to: not told.
  forger.send(GetParam().message, kRouter, local, probe::Endpoint::ipv4(GetParam().peerAddress, 9));
  char buffer[8];
  auto receive = [&] {
    bool readable = false;
    EXPECT_EQ(socket.waitReadable(std::chrono::steady_clock::now(), readable), 0);
    return socket.receive(buffer, sizeof buffer);
  };
  const net::Receipt told = receive();
  EXPECT_EQ(told.kind, net::Receipt::Kind::kReport);
  const net::IcmpReport& report = told.report;
  EXPECT_EQ(report.kind, GetParam().kind);
  EXPECT_EQ(report.destination, peer.endpoint());
  EXPECT_EQ(report.offender, probe::IpAddress::fromIpv4(kRouter));
  EXPECT_EQ(receive().kind, net::Receipt::Kind::kNothing) << "told twice";

  // A send elsewhere or a close forgets what was told about the old destination.
  forger.send(GetParam().message, kRouter, local, peer.endpoint());
  UdpPeer other;
  ASSERT_EQ(socket.sendTo(other.endpoint(), kProbe.data(), kProbe.size(), sent), 0);
  EXPECT_EQ(receive().kind, net::Receipt::Kind::kNothing);
}

INSTANTIATE_TEST_SUITE_P(Reports, IcmpReportTest, ::testing::ValuesIn(kReports),
                         [](const ::testing::TestParamInfo<ReportCase>& info) {
                           return std::string(info.param.name);
                         });

// A real refusal, from the system itself: the kind the client turns into
// 10054, with the refusing host as the offender.
TEST(IcmpRefusalTest, SocketTellsARefusalAndWhoRefused) {
  net::SocketLayer layer;
  net::UdpSocket socket;
  ASSERT_TRUE(socket.open());
  const probe::Endpoint closed =
      probe::Endpoint::ipv4(testsupport::kLoopback, testsupport::freeUdpPort());
  std::size_t sent = 0;
  ASSERT_EQ(socket.sendTo(closed, kProbe.data(), kProbe.size(), sent), 0);
  bool readable = false;
  ASSERT_EQ(
      socket.waitReadable(std::chrono::steady_clock::now() + std::chrono::seconds(1), readable), 0);
  ASSERT_TRUE(readable);
  char buffer[8];
  const net::Receipt told = socket.receive(buffer, sizeof buffer);
  EXPECT_EQ(told.kind, net::Receipt::Kind::kRefused);
  EXPECT_EQ(told.report.kind, Kind::kPortUnreachable);
  EXPECT_EQ(told.report.destination, closed);
  EXPECT_EQ(told.report.offender, probe::IpAddress::fromIpv4(testsupport::kLoopback));
}

}  // namespace
