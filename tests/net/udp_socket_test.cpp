// net::UdpSocket itself: what the client builds on.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "net/socket_error.h"
#include "support/udp_peer.h"
#include "under_wine.h"

namespace {

using testsupport::UdpPeer;

class UdpSocketTest : public ::testing::Test {
 protected:
  UdpSocketTest() {
    EXPECT_TRUE(socket.open());
    EXPECT_EQ(socket.bind(probe::Endpoint::ipv4(testsupport::kLoopback, 0)), 0);
    EXPECT_EQ(socket.localEndpoint(local), 0);
  }

  static net::UdpSocket::Deadline in(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }
  int send(const probe::Endpoint& to) {
    std::size_t sent = 0;
    return socket.sendTo(to, "x", 1, sent);
  }
  bool wait(int ms) {
    bool readable = false;
    EXPECT_EQ(socket.waitReadable(in(ms), readable), 0);
    return readable;
  }
  net::Receipt::Kind receive() {
    char buffer[16];
    return socket.receive(buffer, sizeof buffer).kind;
  }

  net::SocketLayer layer;
  net::UdpSocket socket;
  probe::Endpoint local;
  UdpPeer peer;
};

TEST_F(UdpSocketTest, LongerDatagramIsConsumedAndReportedWithItsSender) {
  peer.sendTo(local, "0123456789A");
  peer.sendTo(local, "0123456789");
  char buffer[10];
  for (const bool truncated : {true, false}) {
    SCOPED_TRACE(truncated);
    bool readable = false;
    ASSERT_EQ(socket.waitReadable(in(1000), readable), 0);
    ASSERT_TRUE(readable);
    const net::Receipt receipt = socket.receive(buffer, sizeof buffer);
    EXPECT_EQ(receipt.kind, net::Receipt::Kind::kDatagram);
    EXPECT_EQ(receipt.truncated, truncated);
    EXPECT_EQ(std::string(buffer, receipt.size), "0123456789");
    EXPECT_EQ(receipt.from, peer.endpoint());
  }
}

TEST_F(UdpSocketTest, PassedDeadlineStillSeesWhatIsQueued) {
  bool readable = true;
  EXPECT_EQ(socket.waitReadable(in(-1), readable), 0);
  EXPECT_FALSE(readable);

  peer.sendTo(local, "queued");
  ASSERT_EQ(socket.waitReadable(in(1000), readable), 0);  // until it has surely arrived
  EXPECT_EQ(socket.waitReadable(in(-1), readable), 0);
  EXPECT_TRUE(readable);
}

// A refusal (ICMP port unreachable) wakes one wait, and is gone after the
// receive: left behind, it would wake every later wait at once.
TEST_F(UdpSocketTest, RefusalOfTheLastDestinationIsReportedOnce) {
  SKIP_UNDER_WINE_WITHOUT_REFUSALS();
  const probe::Endpoint closed =
      probe::Endpoint::ipv4(testsupport::kLoopback, testsupport::freeUdpPort());
  ASSERT_EQ(send(closed), 0);
  EXPECT_TRUE(wait(1000));
  EXPECT_EQ(receive(), net::Receipt::Kind::kRefused);
  EXPECT_FALSE(wait(100));
}

TEST_F(UdpSocketTest, RefusalOfAnotherDestinationWakesOneWaitOnly) {
  SKIP_UNDER_WINE_WITHOUT_REFUSALS();
  const probe::Endpoint closed =
      probe::Endpoint::ipv4(testsupport::kLoopback, testsupport::freeUdpPort());
  ASSERT_EQ(send(closed), 0);
  ASSERT_TRUE(wait(1000));  // the refusal is queued now
  ASSERT_EQ(send(peer.endpoint()), 0);
  EXPECT_EQ(peer.receiveOne().text, "x");  // the pending refusal did not stop it
  EXPECT_TRUE(wait(1000));
  EXPECT_EQ(receive(), net::Receipt::Kind::kNothing);
  EXPECT_FALSE(wait(100));
}

// A refusal comes before an answer that arrived after it, also when the send
// in between took the refusal's pending error and left only its report.
TEST_F(UdpSocketTest, RefusalBeforeALaterAnswerIsReportedFirst) {
  SKIP_UNDER_WINE_WITHOUT_REFUSALS();
  const probe::Endpoint server =
      probe::Endpoint::ipv4(testsupport::kLoopback, testsupport::freeUdpPort());
  ASSERT_EQ(send(server), 0);
  ASSERT_TRUE(wait(1000));  // refused: nothing listens there yet
  UdpPeer late(testsupport::kLoopback, server.port);
  ASSERT_EQ(late.bindError(), 0);
  ASSERT_EQ(send(server), 0);
  late.receiveOne();
  late.sendTo(local, "answer");
  ASSERT_TRUE(wait(1000));
  EXPECT_EQ(receive(), net::Receipt::Kind::kRefused);
  ASSERT_TRUE(wait(1000));
  EXPECT_EQ(receive(), net::Receipt::Kind::kDatagram);
  EXPECT_FALSE(wait(100));
}

TEST_F(UdpSocketTest, EmptyQueueGivesNothingRatherThanBlocking) {
  char buffer[4];
  const net::Receipt receipt = socket.receive(buffer, sizeof buffer);
  EXPECT_EQ(receipt.kind, net::Receipt::Kind::kNothing);
  EXPECT_EQ(receipt.size, 0u);
}

// Opening an open socket keeps it (a new one would leak the first): still
// bound where it was, still receiving there.
TEST_F(UdpSocketTest, SecondOpenKeepsTheSocket) {
  EXPECT_TRUE(socket.open());
  probe::Endpoint after;
  EXPECT_EQ(socket.localEndpoint(after), 0);
  EXPECT_EQ(after, local);
  peer.sendTo(local, "still here");
  EXPECT_TRUE(wait(1000));
}

TEST_F(UdpSocketTest, ClosedSocketRefusesEveryOperation) {
  socket.close();
  EXPECT_FALSE(socket.isOpen());
  bool readable = true;
  std::size_t count = 0;
  char byte = 0;
  probe::Endpoint endpoint;
  EXPECT_EQ(socket.waitReadable(in(0), readable), net::kWsaEnotsock);
  EXPECT_EQ(socket.sendTo(peer.endpoint(), &byte, 1, count), net::kWsaEnotsock);
  const net::Receipt receipt = socket.receive(&byte, 1);
  EXPECT_EQ(receipt.kind, net::Receipt::Kind::kError);
  EXPECT_EQ(receipt.error, net::kWsaEnotsock);
  EXPECT_EQ(socket.setBroadcast(false), net::kWsaEnotsock);
  EXPECT_EQ(socket.localEndpoint(endpoint), net::kWsaEnotsock);
  EXPECT_EQ(socket.bind(local), net::kWsaEnotsock);
  socket.close();  // twice is harmless
}

}  // namespace

// Each datagram's receive time is its own arrival, however late it is read:
// two sent 150 ms apart and read together 300 ms later. Where the system
// stamps nothing (Windows) the time is taken after the receive, and the
// receipt says so.
TEST_F(UdpSocketTest, ReceiveTimeIsWhenTheDatagramArrived) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  // Linux starts stamping, for the whole system, shortly after the first
  // socket asks (in deferred work); a datagram before that reads as stamped
  // when it was read.
  std::this_thread::sleep_for(100ms);
  const Clock::time_point firstSent = Clock::now();
  peer.sendTo(local, "1");
  std::this_thread::sleep_for(150ms);
  const Clock::time_point secondSent = Clock::now();
  peer.sendTo(local, "2");
  std::this_thread::sleep_for(300ms);
  std::vector<net::Receipt> receipts;
  std::vector<Clock::time_point> readFrom;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(wait(1000));
    readFrom.push_back(Clock::now());
    char buffer[4];
    receipts.push_back(socket.receive(buffer, sizeof buffer));
    ASSERT_EQ(receipts.back().kind, net::Receipt::Kind::kDatagram);
  }
#ifdef __linux__
  EXPECT_EQ(receipts[0].timing, net::Receipt::Timing::kKernel);
#endif
  if (receipts[0].timing == net::Receipt::Timing::kKernel) {
    // Between its send and the next one, long before the read; the clocks'
    // reading a few microseconds apart is all the slack there is.
    EXPECT_GE(receipts[0].receivedAt, firstSent - 1ms);
    EXPECT_LT(receipts[0].receivedAt, secondSent);
    EXPECT_GE(receipts[1].receivedAt, secondSent - 1ms);
    EXPECT_LT(receipts[1].receivedAt, readFrom[0] - 150ms);
  } else {
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(receipts[i].timing, net::Receipt::Timing::kAfterReceive);
      EXPECT_GE(receipts[i].receivedAt, readFrom[i]);
    }
  }
}

// The traffic class a socket marks its datagrams with is what the receiving
// socket is told they arrived with, in either family; a datagram of a socket
// that marks nothing arrives as 0, and a socket that did not ask is told
// nothing. Windows lets a program do neither, and says so.
class UdpSocketTrafficClassTest : public ::testing::TestWithParam<probe::Family> {};

TEST_P(UdpSocketTrafficClassTest, ReceiverIsToldTheClassTheDatagramCameWith) {
  constexpr std::uint8_t kExpedited = 46 << 2;  // DSCP EF
  const probe::Endpoint loopback = GetParam() == probe::Family::kIpv6
                                       ? probe::Endpoint{probe::IpAddress::ipv6Loopback(), 0}
                                       : probe::Endpoint::ipv4(testsupport::kLoopback, 0);
  net::SocketLayer layer;
  net::UdpSocket marking;
  net::UdpSocket plain;
  net::UdpSocket receiving;
  for (net::UdpSocket* socket : {&marking, &plain, &receiving}) {
    ASSERT_TRUE(socket->open(GetParam()));
    ASSERT_EQ(socket->bind(loopback), 0);
  }
  probe::Endpoint to{};
  ASSERT_EQ(receiving.localEndpoint(to), 0);
#ifdef _WIN32
  EXPECT_EQ(marking.setTrafficClass(kExpedited), net::kWsaEopnotsupp);
  EXPECT_EQ(receiving.reportTrafficClass(), net::kWsaEopnotsupp);
  const std::optional<std::uint8_t> marked;
  const std::optional<std::uint8_t> unmarked;
#else
  ASSERT_EQ(marking.setTrafficClass(kExpedited), 0);
  const std::optional<std::uint8_t> marked = kExpedited;
  const std::optional<std::uint8_t> unmarked = 0;
#endif
  auto arrival = [&](net::UdpSocket& from) {
    std::size_t sent = 0;
    EXPECT_EQ(from.sendTo(to, "x", 1, sent), 0);
    bool readable = false;
    EXPECT_EQ(receiving.waitReadable(std::chrono::steady_clock::now() + std::chrono::seconds(2),
                                     readable),
              0);
    char buffer[4];
    const net::Receipt receipt = receiving.receive(buffer, sizeof buffer);
    EXPECT_EQ(receipt.kind, net::Receipt::Kind::kDatagram);
    return receipt.trafficClass;
  };
  EXPECT_EQ(arrival(marking), std::nullopt) << "told without asking";
#ifndef _WIN32
  ASSERT_EQ(receiving.reportTrafficClass(), 0);
#endif
  EXPECT_EQ(arrival(marking), marked);
  EXPECT_EQ(arrival(plain), unmarked);
}

INSTANTIATE_TEST_SUITE_P(Families, UdpSocketTrafficClassTest,
                         testing::Values(probe::Family::kIpv4, probe::Family::kIpv6),
                         [](const testing::TestParamInfo<probe::Family>& info) {
                           return info.param == probe::Family::kIpv6 ? "Ipv6" : "Ipv4";
                         });
