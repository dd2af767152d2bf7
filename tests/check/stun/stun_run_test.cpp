// The STUN tests over real loopback sockets against a scripted STUN server
// with two addresses, one, or one that lies: no NAT on the way, so what is
// measured is the whole of what the server lets the check see, and a lie
// leaves a class unmeasured rather than wrong.
#include "check/stun/stun_run.h"

#include <gtest/gtest.h>

#include "net/socket.h"
#include "support/stun_peer.h"

namespace {

using check::Behaviour;
using Lie = testsupport::StunPeer::Lie;

constexpr double kWaitS = 1.2;

TEST(StunRun, ABehaviourServerWithoutNatShowsEverythingOpen) {
  const net::SocketLayer layer;
  for (const Lie lie : {Lie::kNone, Lie::kFirstRequestLost}) {
    const testsupport::StunPeer peer(true, lie);
    const check::StunResult result = check::runStun(peer.primary(), {std::nullopt, kWaitS});
    EXPECT_EQ(result.seen.otherAddress, peer.endpoint(1, 1));
    EXPECT_EQ(result.seen.primary.mapped, result.seen.local);
    EXPECT_EQ(result.nat.present, false);
    EXPECT_EQ(result.nat.mapping, Behaviour::kEndpointIndependent);
    EXPECT_EQ(result.nat.filtering, Behaviour::kEndpointIndependent);
    EXPECT_EQ(result.nat.portPreserved, true);
    EXPECT_EQ(result.nat.hairpin, std::nullopt);  // no NAT: nothing to hairpin
    EXPECT_EQ(result.nat.cgnat, false);
    EXPECT_EQ(result.seen.trouble.strangers, 0) << static_cast<int>(lie);
    EXPECT_EQ(result.seen.trouble.foreignIds, 0) << static_cast<int>(lie);
  }
}

TEST(StunRun, WithoutOtherAddressTheBehaviourIsNotMeasured) {
  const net::SocketLayer layer;
  const testsupport::StunPeer peer(false);
  const check::StunResult result = check::runStun(peer.primary(), {std::nullopt, kWaitS});
  EXPECT_FALSE(result.seen.otherAddress);
  EXPECT_EQ(result.seen.primary.mapped, result.seen.local);
  EXPECT_FALSE(result.nat.mapping);
  EXPECT_FALSE(result.nat.filtering);
  EXPECT_FALSE(result.seen.fromOtherPort);
  EXPECT_EQ(result.nat.hairpin, std::nullopt);
  // The second server on the same address: the same mapping, which tells
  // endpoint-independent from address-dependent only at another address.
  const testsupport::StunPeer second(false);
  const check::StunResult both = check::runStun(peer.primary(), {second.primary(), kWaitS});
  EXPECT_EQ(both.sameAcrossServers, true);
  EXPECT_FALSE(both.nat.mapping);
}

TEST(StunRun, ALyingServersAnswersDoNotCount) {
  const net::SocketLayer layer;
  struct Case {
    Lie lie;
    int check::StunTrouble::*counted;
  };
  for (const Case& c : {Case{Lie::kWrongTransactionId, &check::StunTrouble::foreignIds},
                        Case{Lie::kWrongFingerprint, &check::StunTrouble::malformed},
                        Case{Lie::kFromOtherAddress, &check::StunTrouble::strangers}}) {
    const testsupport::StunPeer peer(true, c.lie);
    const check::StunResult result = check::runStun(peer.primary(), {std::nullopt, kWaitS});
    const int lie = static_cast<int>(c.lie);
    EXPECT_FALSE(result.seen.primary.mapped) << lie;
    EXPECT_GT(result.seen.trouble.*c.counted, 0) << lie;
    EXPECT_FALSE(result.nat.present) << lie;
    EXPECT_FALSE(result.nat.mapping) << lie;
    EXPECT_FALSE(result.nat.filtering) << lie;
  }
}

TEST(StunRun, AServerThatIgnoresChangeRequestsTellsNoFiltering) {
  const net::SocketLayer layer;
  const testsupport::StunPeer peer(true, Lie::kIgnoresChange);
  const check::StunResult result = check::runStun(peer.primary(), {std::nullopt, kWaitS});
  EXPECT_TRUE(result.seen.trouble.changeIgnored);
  EXPECT_FALSE(result.nat.filtering);
  EXPECT_EQ(result.nat.mapping, Behaviour::kEndpointIndependent);
}

}  // namespace
