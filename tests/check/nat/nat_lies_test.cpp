// The NAT tests against a responder that lies in its answers: it names
// third parties on loopback as its other endpoints and as the source it saw,
// and answers every filtering request from the endpoint it reached. The
// check sends a third party one request per test at most, nothing to an
// endpoint it would not send to, and believes an answer only for the
// endpoint it came from.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "check/nat/nat_run.h"
#include "lying_nat_responder.h"
#include "net/socket.h"

namespace {

using checktest::Counter;
using checktest::LyingNatResponder;

probe::Endpoint loopback(std::uint8_t last, std::uint16_t port = 0) {
  return {probe::IpAddress::fromIpv4(0x7F000000u | last), port};
}

// What reached the counters once the late ones are in.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// The other port is asked on the address the check was given (the listed
// address may be the responder's own name for itself); the others as listed.
TEST(NatLiesTest, AThirdPartyGetsOneRequestPerTestAtMost) {
  const net::SocketLayer layer;
  const Counter otherPort(loopback(1));
  const Counter otherAddress(loopback(3));
  const Counter hairpin(loopback(4));
  const LyingNatResponder liar(
      {.otherPort = otherPort.at(), .otherAddress = otherAddress.at(), .source = hairpin.at()});
  static_cast<void>(check::runNat(liar.endpoint(), {0.3}));
  settle();
  EXPECT_LE(otherPort.received(), 1);
  EXPECT_LE(otherAddress.received(), 1);
  EXPECT_LE(hairpin.received(), 1);
}

TEST(NatLiesTest, NothingGoesToARefusedPortOrAnotherFamily) {
  const net::SocketLayer layer;
  // memcached's port, among those the responder never answers.
  const Counter refused(loopback(1, 11211));
  const Counter otherFamily({probe::IpAddress::ipv6Loopback(), 0});
  const Counter refusedSource(loopback(6, 11211));
  const LyingNatResponder liar(
      {.otherPort = refused.at(), .otherAddress = otherFamily.at(), .source = refusedSource.at()});
  const check::NatResult result = check::runNat(liar.endpoint(), {0.3});
  settle();
  EXPECT_EQ(refused.received(), 0);
  EXPECT_EQ(otherFamily.received(), 0);
  EXPECT_EQ(refusedSource.received(), 0);
  // Nothing asked there, nothing measured there.
  EXPECT_FALSE(result.mapping.has_value());
}

// Every filtering answer comes from the endpoint reached, saying the asked
// one sent it: no other endpoint was seen to get in, and a responder that
// says otherwise is no measure of the NAT's filtering.
TEST(NatLiesTest, AFilteringAnswerCountsForWhereItCameFrom) {
  const net::SocketLayer layer;
  const Counter otherPort(loopback(1));
  const Counter otherAddress(loopback(3));
  const Counter both(loopback(4));
  const LyingNatResponder liar({.otherPort = otherPort.at(),
                                .otherAddress = otherAddress.at(),
                                .otherAddressAndPort = both.at()});
  const check::NatResult result = check::runNat(liar.endpoint(), {0.3});
  EXPECT_FALSE(result.filtering.has_value()) << check::behaviourName(*result.filtering);
  ASSERT_TRUE(result.seen.fromOtherAddressAndPort);
  EXPECT_FALSE(result.seen.fromOtherAddressAndPort->answered);
}

}  // namespace
