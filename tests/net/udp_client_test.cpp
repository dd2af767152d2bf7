// TIdUDPClient against scripted peers on loopback.
#include "net/udp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "net/socket_error.h"
#include "support/udp_peer.h"
#include "under_wine.h"

namespace {

using namespace std::chrono_literals;
using testsupport::bytePattern;
using testsupport::UdpPeer;

const std::string kProbe = "DARED PORT CHECK\r\n";
constexpr int kWaitMs = 1000;        // the window's wait
constexpr int kNoReplyWaitMs = 200;  // where nothing is meant to come

// The code of the ESocketError that f throws; 0 when it throws none.
int socketErrorCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const net::ESocketError& e) {
    return e.code();
  }
  return 0;
}

class UdpClientTest : public ::testing::Test {
 protected:
  UdpClientTest() : client(nullptr) {
    client.Host = "127.0.0.1";
    client.Port = peer.port();
  }

  // One press up to the reply: the probe is sent and the peer has it. Returns
  // the client's endpoint as the peer saw it.
  probe::Endpoint sendProbe(UdpPeer& to) {
    client.setActive(true);
    client.send(kProbe);
    const testsupport::Datagram probe = to.receiveOne();
    EXPECT_EQ(probe.text, kProbe);
    return probe.from;
  }
  probe::Endpoint sendProbe() { return sendProbe(peer); }

  UdpPeer peer;
  net::TIdUDPClient client;
};

struct ReplyCase {
  const char* name;
  std::string reply;
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class UdpClientReplyTest : public UdpClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UdpClientReplyTest, ReplyIsTakenWhole) {
  const probe::Endpoint client_ = sendProbe();
  peer.sendTo(client_, GetParam().reply);
  EXPECT_EQ(client.receiveString(kWaitMs), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    UdpReplies, UdpClientReplyTest,
    ::testing::Values(ReplyCase{"answer", "DARED PORT OK\r\n"}, ReplyCase{"empty_datagram", ""},
                      ReplyCase{"zero_bytes_and_crlf_inside", std::string("a\0b\r\nc\0\r\n", 9)},
                      ReplyCase{"every_byte_value", bytePattern(512)},
                      ReplyCase{"exactly_buffer_size", bytePattern(8192)}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(UdpClientTest, ReplyLongerThanBufferGives10040AndIsConsumed) {
  const probe::Endpoint client_ = sendProbe();
  peer.sendTo(client_, bytePattern(8193));
  EXPECT_EQ(socketErrorCode([&] { client.receiveString(kWaitMs); }), net::kWsaEmsgsize);
  // Gone from the queue: the next press gets its own reply.
  sendProbe();
  peer.sendTo(client_, "next");
  EXPECT_EQ(client.receiveString(kWaitMs), "next");
}

TEST_F(UdpClientTest, NoReplyGivesEmptyTextWithoutError) {
  sendProbe();
  EXPECT_EQ(client.receiveString(kNoReplyWaitMs), "");
}

// The wait itself, against a peer that holds its answer back: within the
// wait the reply shows; after it the press shows the empty line, and the next
// press the late reply, ahead of its own.
TEST_F(UdpClientTest, ReplyHalfwayThroughTheWaitIsShown) {
  peer.serve({testsupport::fixedReply("halfway"), 500ms});
  client.send(kProbe);
  EXPECT_EQ(client.receiveString(kWaitMs), "halfway");
  EXPECT_EQ(peer.received(), kProbe);
}

TEST_F(UdpClientTest, ReplyAfterTheWaitShowsAtTheNextPress) {
  peer.serve({testsupport::fixedReply("late"), 1500ms});
  client.send(kProbe);
  EXPECT_EQ(client.receiveString(kWaitMs), "");
  ASSERT_EQ(peer.served().size(), 1u);  // the late reply has left

  const probe::Endpoint client_ = sendProbe();
  peer.sendTo(client_, "second");
  EXPECT_EQ(client.receiveString(kWaitMs), "late");
  EXPECT_EQ(client.receiveString(kWaitMs), "second");
}

// A time-out of 0 takes what is queued. Until the datagram has arrived each
// call returns the empty text; on loopback that is at once, so the loop is
// only a bound.
TEST_F(UdpClientTest, ZeroTimeOutTakesWhatIsQueued) {
  const probe::Endpoint client_ = sendProbe();
  peer.sendTo(client_, "queued");
  std::string reply;
  for (int call = 0; call < 1000 && reply.empty(); ++call) {
    reply = client.receiveString(0);
    if (reply.empty()) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(reply, "queued");
}

// Strangers sending all through the wait neither end it nor stand for the
// reply, which comes late in it.
TEST_F(UdpClientTest, StrangersThroughTheWaitLeaveItToTheReply) {
  peer.serve({testsupport::fixedReply("reply"), 800ms});
  client.send(kProbe);
  // The client's port on loopback: its own address reads 0.0.0.0, which
  // Windows takes for no destination.
  const probe::Endpoint client_ =
      probe::Endpoint::ipv4(testsupport::kLoopback, client.localEndpoint().port);
  UdpPeer stranger;
  std::thread strangers([&] {
    for (int i = 0; i < 7; ++i) {
      stranger.sendTo(client_, "stranger");
      std::this_thread::sleep_for(100ms);
    }
  });
  const std::string reply = client.receiveString(kWaitMs);
  strangers.join();
  EXPECT_EQ(reply, "reply");
}

TEST_F(UdpClientTest, SameLocalPortOnEveryPress) {
  const probe::Endpoint first = sendProbe();
  EXPECT_NE(first.port, 0);
  EXPECT_EQ(client.localEndpoint().port, first.port);
  for (int press = 0; press < 2; ++press) {
    EXPECT_TRUE(client.Active());
    EXPECT_EQ(sendProbe(), first);
  }
}

struct StrangerCase {
  const char* name;
  std::uint32_t address;
  bool peersPort;  // the stranger uses the peer's port number on its own address
  std::string bytes;
  friend void PrintTo(const StrangerCase& c, std::ostream* os) { *os << c.name; }
};

class UdpClientStrangerTest : public UdpClientTest,
                              public ::testing::WithParamInterface<StrangerCase> {};

TEST_P(UdpClientStrangerTest, DatagramFromAnotherSenderIsDropped) {
  const StrangerCase& c = GetParam();
  if (c.peersPort && c.address != testsupport::kLoopback && nettest::underWine()) {
    GTEST_SKIP() << "wine refuses a second loopback address on a port in use (10048)";
  }
  UdpPeer stranger(c.address, c.peersPort ? peer.port() : 0);
  const probe::Endpoint client_ = sendProbe();

  stranger.sendTo(client_, c.bytes);
  peer.sendTo(client_, "reply");
  EXPECT_EQ(client.receiveString(kWaitMs), "reply");

  // Alone, it neither counts as a reply nor ends the wait with an error.
  stranger.sendTo(client_, c.bytes);
  EXPECT_EQ(client.receiveString(kNoReplyWaitMs), "");
}

INSTANTIATE_TEST_SUITE_P(
    UdpStrangers, UdpClientStrangerTest,
    ::testing::Values(StrangerCase{"same_address_other_port", testsupport::kLoopback, false, "x"},
                      StrangerCase{"other_address_same_port", testsupport::kLoopback2, true, "x"},
                      StrangerCase{"longer_than_buffer", testsupport::kLoopback, false,
                                   bytePattern(9000)}),
    [](const ::testing::TestParamInfo<StrangerCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(UdpClientTest, RefusedPortGives10054AtEveryPress) {
  SKIP_UNDER_WINE_WITHOUT_REFUSALS();
  client.Port = testsupport::freeUdpPort();
  client.setActive(true);
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    client.send(kProbe);
    EXPECT_EQ(socketErrorCode([&] { client.receiveString(kWaitMs); }), net::kWsaEconnreset);
  }
  // Nothing of the refusals is left to spoil an exchange with a live peer.
  client.Port = peer.port();
  const probe::Endpoint client_ = sendProbe();
  peer.sendTo(client_, "reply");
  EXPECT_EQ(client.receiveString(kWaitMs), "reply");
}

TEST_F(UdpClientTest, RefusalOfAnEarlierDestinationIsDropped) {
  const std::uint16_t closed = testsupport::freeUdpPort();
  client.setActive(true);

  // Each refusal is still queued when the probe to the live peer goes out.
  client.Port = closed;
  client.send(kProbe);
  client.Port = peer.port();
  sendProbe();
  EXPECT_EQ(client.receiveString(kNoReplyWaitMs), "");

  client.Port = closed;
  client.send(kProbe);
  client.Port = peer.port();
  const probe::Endpoint client_ = sendProbe();
  peer.sendTo(client_, "reply");
  EXPECT_EQ(client.receiveString(kWaitMs), "reply");
}

TEST_F(UdpClientTest, HostIsReadAfreshOnEverySend) {
  UdpPeer other(testsupport::kLoopback2);
  sendProbe(peer);
  client.Host = "127.0.0.2";
  client.Port = other.port();
  sendProbe(other);
  // Not a dotted address: the system resolver's answer, asked again.
  client.Host = "127.1";
  client.Port = peer.port();
  sendProbe(peer);
}

TEST_F(UdpClientTest, UnresolvableHostGives11001AndTheNextSendTriesAgain) {
  // An empty label fails in the resolver itself: no query leaves the machine.
  client.Host = "nonexistent..invalid";
  client.setActive(true);
  for (int press = 0; press < 2; ++press) {
    try {
      client.send(kProbe);
      FAIL() << "sent";
    } catch (const net::ESocketError& e) {
      EXPECT_EQ(e.code(), net::kWsaHostNotFound);
      EXPECT_EQ(e.message(), "Socket Error # 11001\r\nHost not found.");
    }
  }
  client.Host = "127.0.0.1";
  sendProbe();
}

struct HostFormCase {
  const char* name;
  const char* host;
  friend void PrintTo(const HostFormCase& c, std::ostream* os) { *os << '"' << c.host << '"'; }
};

class UdpClientHostFormTest : public UdpClientTest,
                              public ::testing::WithParamInterface<HostFormCase> {};

TEST_P(UdpClientHostFormTest, ReachesThePeer) {
  client.Host = GetParam().host;
  sendProbe();
}

// " 127.0.0.1" and "$7F.0.0.1" the system resolver would reject: only the
// dotted rule gets them to the peer.
INSTANTIATE_TEST_SUITE_P(UdpHostForms, UdpClientHostFormTest,
                         ::testing::Values(HostFormCase{"upper_case", "LOCALHOST"},
                                           HostFormCase{"lower_case", "localhost"},
                                           HostFormCase{"mixed_case", "LocalHost"},
                                           HostFormCase{"leading_blank", " 127.0.0.1"},
                                           HostFormCase{"dollar_hex", "$7F.0.0.1"},
                                           HostFormCase{"0x_hex_leading_zero", "0x7f.0.0.01"}),
                         [](const ::testing::TestParamInfo<HostFormCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(UdpClientTest, DatagramTooBigToSendGivesPackageSizeTooBig) {
  client.setActive(true);
  EXPECT_THROW(client.send(std::string(70000, 'x')), net::EPackageSizeTooBig);
  // The socket stays usable.
  sendProbe();
}

TEST_F(UdpClientTest, PortOutsideTheRangeIsRefusedBeforeSending) {
  for (const int port : {-1, 65536}) {
    client.Port = port;
    EXPECT_EQ(socketErrorCode([&] { client.send(kProbe); }), net::kWsaEinval) << port;
  }
}

TEST_F(UdpClientTest, BeforeAnySendNothingCountsAsAReply) {
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(client.receiveString(kNoReplyWaitMs), "");
  EXPECT_TRUE(client.Active());
}

TEST_F(UdpClientTest, BroadcastEnabledDecidesWhetherABroadcastMayLeave) {
  // 127.255.255.255 is the loopback network's broadcast address: it needs
  // SO_BROADCAST, yet never leaves the machine.
  client.Host = "127.255.255.255";
  client.setActive(true);
  EXPECT_EQ(socketErrorCode([&] { client.send(kProbe); }), net::kWsaEacces);

  net::TIdUDPClient broadcaster(nullptr);
  broadcaster.BroadcastEnabled = true;
  broadcaster.Host = "127.255.255.255";
  broadcaster.Port = peer.port();
  broadcaster.setActive(true);
  EXPECT_NO_THROW(broadcaster.send(kProbe));
}

TEST_F(UdpClientTest, InactiveClientHasNoSocket) {
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(client.localEndpoint(), probe::Endpoint::ipv4(0, 0));
  sendProbe();
  client.setActive(false);
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(client.localEndpoint(), probe::Endpoint::ipv4(0, 0));
}

}  // namespace
