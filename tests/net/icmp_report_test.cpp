// ICMP error reports other than "port unreachable", forged on loopback as a
// router on the way would send them: none may fail a press or cut its wait.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "net/socket_error.h"
#include "net/udp_client.h"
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
  friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
};

const ReportCase kReports[] = {
    {"host_unreachable", testsupport::kHostUnreachable, 0x7F000041},
    {"net_unreachable", testsupport::kNetUnreachable, 0x7F000042},
    {"time_exceeded", testsupport::kTimeExceeded, 0x7F000043},
    {"fragmentation_needed", testsupport::kFragmentationNeeded, 0x7F000044},
};

class IcmpReportTest : public ::testing::TestWithParam<ReportCase> {
 protected:
  void SetUp() override {
    if (!forger.unavailable().empty()) GTEST_SKIP() << forger.unavailable();
    client.Host = net::toString({GetParam().peerAddress, 0});
    client.Host.resize(client.Host.find(':'));
    client.Port = peer.endpoint().port;
  }

  // A press up to the probe's arrival; the client's endpoint as the peer saw it.
  net::Ipv4Endpoint sendProbe() {
    client.send(kProbe);
    const testsupport::Datagram probe = peer.receiveOne();
    EXPECT_EQ(probe.bytes, kProbe);
    return probe.from;
  }

  void forgeAbout(const net::Ipv4Endpoint& clientEndpoint) {
    forger.send(GetParam().message, kRouter, clientEndpoint, peer.endpoint());
  }

  testsupport::IcmpForger forger;
  UdpPeer peer{GetParam().peerAddress};
  net::TIdUDPClient client{nullptr};
};

TEST_P(IcmpReportTest, ReportBetweenPressesLetsTheNextPressSendAndShowItsReply) {
  const net::Ipv4Endpoint local = sendProbe();
  peer.sendTo(local, "first");
  ASSERT_EQ(client.receiveString(kWaitMs), "first");

  forgeAbout(local);
  EXPECT_EQ(sendProbe(), local);
  peer.sendTo(local, "second");
  EXPECT_EQ(client.receiveString(kWaitMs), "second");
}

TEST_P(IcmpReportTest, ReportDuringTheWaitNeitherFailsNorEndsIt) {
  const net::Ipv4Endpoint local = sendProbe();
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
  const net::Ipv4Endpoint local = client.localEndpoint();
  UdpPeer stranger;
  for (int i = 0; i < 2000; ++i) stranger.sendTo(local, "stranger");
  forgeAbout(local);
  EXPECT_EQ(client.receiveString(kWaitMs), "reply");
}

INSTANTIATE_TEST_SUITE_P(Reports, IcmpReportTest, ::testing::ValuesIn(kReports),
                         [](const ::testing::TestParamInfo<ReportCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
