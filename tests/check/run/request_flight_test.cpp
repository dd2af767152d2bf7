// Requests in flight against a scripted loopback peer: resent until
// answered, never after, and no more often than their tries.
#include "check/run/request_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "support/udp_peer.h"

namespace {

using testsupport::Datagram;
using testsupport::UdpPeer;

// Answers "pong" to the datagrams from the n-th on (counting from 1).
// The count lives in the peer's copy of the script, on the peer's thread.
testsupport::Answer answerFrom(int first) {
  return [seen = 0, first](const Datagram&) mutable -> std::optional<std::string> {
    if (++seen < first) return std::nullopt;
    return std::string("pong");
  };
}

TEST(RequestFlight, ResentUntilAnsweredThenNotAgain) {
  const net::SocketLayer layer;
  UdpPeer peer;
  // A third datagram would be a resend after the answer settled it.
  peer.serve({answerFrom(2), std::chrono::milliseconds(0), 3, std::chrono::milliseconds(800)});
  check::RequestFlight flight(0.6, 3);
  const std::size_t socket = flight.openSocket(probe::Family::kIpv4);
  const std::size_t request = flight.send(socket, peer.endpoint(), "ping");
  const auto arrival = flight.next();
  ASSERT_TRUE(arrival);
  EXPECT_EQ(arrival->bytes, "pong");
  EXPECT_EQ(arrival->from, peer.endpoint());
  EXPECT_EQ(arrival->socket, socket);
  flight.settle(request);
  EXPECT_FALSE(flight.next());  // nothing open: no wait
  EXPECT_EQ(peer.served().size(), 2u);
}

TEST(RequestFlight, UnansweredSentEachTryThenGivenUp) {
  const net::SocketLayer layer;
  UdpPeer peer;
  peer.serve({answerFrom(100), std::chrono::milliseconds(0), 4, std::chrono::milliseconds(700)});
  check::RequestFlight flight(0.3, 3);
  const std::size_t request =
      flight.send(flight.openSocket(probe::Family::kIpv4), peer.endpoint(), "ping");
  EXPECT_FALSE(flight.next());
  EXPECT_FALSE(flight.settled(request));
  EXPECT_EQ(peer.served().size(), 3u);
}

TEST(RequestFlight, DoublingWaitsTwiceAsLongBeforeEachResend) {
  const net::SocketLayer layer;
  UdpPeer peer;
  peer.serve({answerFrom(100), std::chrono::milliseconds(0), 8, std::chrono::milliseconds(2200)});
  // Sent at 0, 0.2, 0.6 and 1.4 s; the next would be at 3 s. Evenly spaced
  // tries would have sent seven.
  auto flight = check::RequestFlight::doubling(1.8, 0.2);
  flight.send(flight.openSocket(probe::Family::kIpv4), peer.endpoint(), "ping");
  EXPECT_FALSE(flight.next());
  EXPECT_EQ(peer.served().size(), 4u);
}

TEST(RequestFlight, EachArrivalNamesItsSocket) {
  const net::SocketLayer layer;
  UdpPeer peer;
  peer.serve({answerFrom(1), std::chrono::milliseconds(0), 2, std::chrono::milliseconds(2000)});
  check::RequestFlight flight(1, 1);
  const std::size_t first = flight.openSocket(probe::Family::kIpv4);
  const std::size_t second = flight.openSocket(probe::Family::kIpv4);
  EXPECT_NE(flight.localPort(first), flight.localPort(second));
  const std::size_t a = flight.send(first, peer.endpoint(), "a");
  const std::size_t b = flight.send(second, peer.endpoint(), "b");
  std::vector<std::size_t> sockets;
  while (!flight.settled(a) || !flight.settled(b)) {
    const auto arrival = flight.next();
    ASSERT_TRUE(arrival);
    sockets.push_back(arrival->socket);
    flight.settle(arrival->socket == first ? a : b);
  }
  std::sort(sockets.begin(), sockets.end());
  EXPECT_EQ(sockets, (std::vector<std::size_t>{first, second}));
  EXPECT_EQ(flight.socketOf(b), second);
  EXPECT_EQ(peer.served().size(), 2u);
}

// An unanswered request keeps the wait open for its time-out from its first
// send, not from its last resend (which would be 5/3 of it with three
// tries); one sent with fewer tries goes that often, and one closed sooner
// ends the wait then.
TEST(RequestFlight, HowLongAnUnansweredRequestKeepsTheWait) {
  using Clock = std::chrono::steady_clock;
  const net::SocketLayer layer;
  {
    UdpPeer peer;
    peer.serve({answerFrom(100), std::chrono::milliseconds(0), 4, std::chrono::milliseconds(1500)});
    check::RequestFlight flight(0.6, 3);
    const auto start = Clock::now();
    flight.send(flight.openSocket(probe::Family::kIpv4), peer.endpoint(), "ping");
    EXPECT_FALSE(flight.next());
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(550));
    EXPECT_LT(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(peer.served().size(), 3u);
  }
  UdpPeer peer;
  peer.serve({answerFrom(100), std::chrono::milliseconds(0), 4, std::chrono::milliseconds(1500)});
  check::RequestFlight flight(0.6, 3);
  const std::size_t once =
      flight.send(flight.openSocket(probe::Family::kIpv4), peer.endpoint(), "once", 1);
  const auto start = Clock::now();
  flight.closeAt(once, start + std::chrono::milliseconds(100));
  EXPECT_FALSE(flight.next());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(peer.served().size(), 1u);
}

}  // namespace
