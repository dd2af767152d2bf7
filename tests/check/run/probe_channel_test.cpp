// The check's probes against a scripted loopback peer: which datagram is a
// probe's answer, and what a failure that never left the machine becomes.
#include "check/run/probe_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "check/series/series_run.h"
#include "net/socket_error.h"
#include "support/udp_peer.h"

namespace {

using check::Outcome;
using testsupport::UdpPeer;

constexpr double kWaitS = 0.3;

class ProbeChannelTest : public ::testing::Test {
 protected:
  check::ProbeResult probe() { return check::exchangeProbe(channel, peer.endpoint(), kWaitS); }
  // The channel's endpoint as the peer sends to it.
  probe::Endpoint channelEndpoint() const {
    return probe::Endpoint::ipv4(testsupport::kLoopback, channel.localPort());
  }

  UdpPeer peer;
  check::ProbeChannel channel{probe::Family::kIpv4, 0};
};

// A peer that answers the first probe twice and then nothing: one answer,
// not two, and the duplicate is not the second probe's.
TEST_F(ProbeChannelTest, DuplicatedAnswerCountsOnce) {
  peer.serve({[this](const testsupport::Datagram& datagram) {
                peer.send(datagram.fromAddress, datagram.fromPort, "OK first");
                return std::string("OK first");
              },
              std::chrono::milliseconds(0), 1});
  const check::ProbeResult first = probe();
  ASSERT_EQ(first.outcome, Outcome::kAnswered);
  EXPECT_EQ(first.reply, "OK first");
  peer.served();
  EXPECT_EQ(probe().outcome, Outcome::kSilent);
}

// An answer that comes after its probe gave up waiting is no answer to the
// next probe, which the peer leaves unanswered.
TEST_F(ProbeChannelTest, LateAnswerIsNotTheNextProbesAnswer) {
  EXPECT_EQ(probe().outcome, Outcome::kSilent);
  peer.sendTo(channelEndpoint(), "OK late");
  EXPECT_EQ(probe().outcome, Outcome::kSilent);
}

// Only the server's datagram is its answer: a stranger's, sent to the
// channel just before it, is passed over.
TEST_F(ProbeChannelTest, StrangersDatagramIsNotTheAnswer) {
  UdpPeer stranger;
  const probe::Endpoint to = channelEndpoint();
  peer.serve({[&](const testsupport::Datagram&) {
                stranger.sendTo(to, "OK stranger");
                return std::string("OK server");
              },
              std::chrono::milliseconds(0), 1});
  const check::ProbeResult result = probe();
  EXPECT_EQ(result.outcome, Outcome::kAnswered);
  EXPECT_EQ(result.reply, "OK server");
}

// A send the system refuses before anything leaves (here an IPv6-only socket
// and an IPv4 destination) is the machine's failure, not the network's
// verdict.
TEST(ProbeChannel, LocalSendFailureIsAnErrorNotAVerdict) {
  UdpPeer peer;
  check::ProbeChannel channel(probe::Family::kIpv6, 0);
  EXPECT_THROW(check::exchangeProbe(channel, peer.endpoint(), kWaitS), net::ESocketError);
}

}  // namespace
