// Who sent an ICMP report decides what it means to the check: forged on
// loopback as a router on the way would send them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "check/series/series_run.h"
#include "support/forged_icmp.h"
#include "support/udp_peer.h"

namespace {

using check::Outcome;
using testsupport::UdpPeer;

constexpr std::uint32_t kRouter = 0x7F0000FD;  // 127.0.0.253

struct VerdictCase {
  const char* name;
  testsupport::IcmpMessage message;
  Outcome outcome;
  friend void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }
};

class IcmpVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

// The server's port unreachable is a refusal; the same word from a router on
// the way is a firewall's reject, and an administrative prohibition is its
// own finding; each names the router.
TEST_P(IcmpVerdictTest, ReportFromARouterOnTheWay) {
  const testsupport::IcmpForger forger;
  if (!forger.unavailable().empty()) GTEST_SKIP() << forger.unavailable();
  UdpPeer server;
  server.serve({[&](const testsupport::Datagram& probe) -> std::optional<std::string> {
                  forger.send(GetParam().message, kRouter, probe.from, server.endpoint());
                  return std::nullopt;
                },
                std::chrono::milliseconds(0), 1});
  check::ProbeChannel channel(probe::Family::kIpv4, 0);
  const check::ProbeResult result = check::exchangeProbe(channel, server.endpoint(), 1.0);
  EXPECT_EQ(result.outcome, GetParam().outcome);
  EXPECT_EQ(result.offender, "127.0.0.253");
}

INSTANTIATE_TEST_SUITE_P(
    Reports, IcmpVerdictTest,
    ::testing::Values(
        VerdictCase{"port_unreachable", testsupport::kPortUnreachable, Outcome::kRejected},
        VerdictCase{"prohibited", testsupport::kProhibited, Outcome::kProhibited},
        VerdictCase{"host_unreachable", testsupport::kHostUnreachable, Outcome::kUnreachable}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

TEST(IcmpVerdict, ServersOwnRefusalIsARefusalNamingTheServer) {
  const probe::Endpoint server =
      probe::Endpoint::ipv4(testsupport::kLoopback, testsupport::freeUdpPort());
  check::ProbeChannel channel(probe::Family::kIpv4, 0);
  const check::ProbeResult result = check::exchangeProbe(channel, server, 1.0);
  EXPECT_EQ(result.outcome, Outcome::kRefused);
  EXPECT_EQ(result.offender, "127.0.0.1");
}

}  // namespace
