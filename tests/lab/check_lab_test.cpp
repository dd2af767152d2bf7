// The built check in the client's namespace: what it reports of the NAT, of
// each router rule for UDP to 5060, of the SIP helper and of the router's
// UDP timeout, read from its JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "lab_fixture.h"

namespace lab {
namespace {

// Exit codes, as monitoring plugins have them.
constexpr int kOk = 0;
constexpr int kCritical = 2;

// A short series: enough probes to see a mapping kept, little waiting. Each
// probe may take 2 s to come back: on a loaded machine a reply can be a
// good part of a second late, and with two probes one read as lost would be
// 50% loss and no longer OK. An answer still comes in milliseconds, and
// what is dropped is still never answered, so only the silent cases wait
// longer.
const std::vector<std::string> kQuick{"-c", "2", "-i", "0.2", "-W", "2"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(LabTest, TheCheckShowsTheNatMapping) {
  const Lab lab;
  const auto responder = startResponder(lab);
  const CheckRun run = runCheck(lab, with(kQuick, {kServerHost}));
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_EQ(run.exitCode, kOk) << run.report.dump(2);
  EXPECT_EQ(run.report["verdict"], "answered");
  EXPECT_EQ(run.report["received"], 2);
  // Both probes went out from one socket: one mapping, the router's outside
  // address.
  ASSERT_EQ(run.report["mapped"].size(), 1u) << run.report.dump(2);
  EXPECT_TRUE(std::regex_match(run.report["mapped"][0].get<std::string>(),
                               std::regex(R"(192\.0\.2\.1:[1-9][0-9]*)")))
      << run.report["mapped"];
  EXPECT_EQ(run.report["mapping_changed"], false);
}

// A NAT that gives the mapping a port of its own: the check shows that port,
// not the one it sent from.
TEST_F(LabTest, TheCheckShowsAPortChangingNat) {
  const Lab lab({.remapPorts = true});
  const auto responder = startResponder(lab);
  const CheckRun run = runCheck(lab, with(kQuick, {"--from-port", "5060", kServerHost}));
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_EQ(run.exitCode, kOk) << run.report.dump(2);
  ASSERT_EQ(run.report["mapped"].size(), 1u) << run.report.dump(2);
  EXPECT_TRUE(std::regex_match(run.report["mapped"][0].get<std::string>(),
                               std::regex(R"(192\.0\.2\.1:2[0-9]{4})")))
      << run.report["mapped"];
  EXPECT_EQ(run.report["mapping_changed"], false);
}

// Nothing on the server's port: the server itself refuses, and says so.
TEST_F(LabTest, ServerWithNothingListeningRefuses) {
  const Lab lab;
  const CheckRun run = runCheck(lab, with(kQuick, {kServerHost}));
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_EQ(run.report["verdict"], "refused") << run.report.dump(2);
  for (const auto& probe : run.report["probes"]) {
    EXPECT_EQ(probe.value("from", ""), kServerHost) << probe;
  }
  EXPECT_EQ(run.exitCode, kCritical);
}

struct VerdictCase {
  const char* name;
  Udp5060 rule;
  const char* host;
  const char* verdict;
};

class CheckVerdictTest : public LabTest, public testing::WithParamInterface<VerdictCase> {};

TEST_P(CheckVerdictTest, NothingAnsweredIsCritical) {
  const Lab lab({.udp5060 = GetParam().rule});
  const auto responder = startResponder(lab);
  const CheckRun run = runCheck(lab, with(kQuick, {GetParam().host}));
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_EQ(run.report["verdict"], std::string(GetParam().verdict)) << run.report.dump(2);
  EXPECT_EQ(run.report["received"], 0);
  EXPECT_EQ(run.exitCode, kCritical);
}

INSTANTIATE_TEST_SUITE_P(
    Lab, CheckVerdictTest,
    testing::Values(
        VerdictCase{"Dropped", Udp5060::kDrop, kServerHost, "silent"},
        // The router's port unreachable is its reject, not the server's refusal.
        VerdictCase{"PortUnreachable", Udp5060::kRejectPortUnreachable, kServerHost, "rejected"},
        VerdictCase{"HostUnreachable", Udp5060::kRejectHostUnreachable, kServerHost, "unreachable"},
        VerdictCase{"Prohibited", Udp5060::kRejectProhibited, kServerHost, "prohibited"},
        // An empty label: the resolver fails it without a query.
        VerdictCase{"UnknownName", Udp5060::kForward, "nonexistent..invalid", "dns-failure"}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

// The same rules for IPv6, with the responder on the server's IPv6 address:
// the router masquerades it too, and rejects in ICMPv6's words, naming
// itself (its inside address) as the one that would not pass the probe on.
struct Ipv6Case {
  const char* name;
  Udp5060 rule;
  const char* verdict;
  const char* from;  // who the report came from; "" for none
};

class CheckIpv6Test : public LabTest, public testing::WithParamInterface<Ipv6Case> {};

TEST_P(CheckIpv6Test, SameVerdictsOverIpv6) {
  const Lab lab({.udp5060 = GetParam().rule});
  const auto responder = startResponder(lab, kServerHost6);
  const CheckRun run = runCheck(lab, with(kQuick, {"-6", kServerHost6}));
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_EQ(run.report["verdict"], std::string(GetParam().verdict)) << run.report.dump(2);
  EXPECT_EQ(run.report["address"], std::string("[") + kServerHost6 + "]:5060");
  if (std::string(GetParam().verdict) == "answered") {
    EXPECT_EQ(run.exitCode, kOk);
    ASSERT_EQ(run.report["mapped"].size(), 1u) << run.report.dump(2);
    EXPECT_TRUE(std::regex_match(run.report["mapped"][0].get<std::string>(),
                                 std::regex(R"(\[2001:db8::1\]:[1-9][0-9]*)")))
        << run.report["mapped"];
    return;
  }
  EXPECT_EQ(run.exitCode, kCritical);
  EXPECT_EQ(run.report["received"], 0);
  for (const auto& probe : run.report["probes"]) {
    EXPECT_EQ(probe.value("from", ""), std::string(GetParam().from)) << probe;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lab, CheckIpv6Test,
    testing::Values(
        Ipv6Case{"Forwarded", Udp5060::kForward, "answered", ""},
        Ipv6Case{"Dropped", Udp5060::kDrop, "silent", ""},
        Ipv6Case{"PortUnreachable", Udp5060::kRejectPortUnreachable, "rejected", kRouterInside6},
        Ipv6Case{"AddressUnreachable", Udp5060::kRejectHostUnreachable, "unreachable",
                 kRouterInside6},
        Ipv6Case{"Prohibited", Udp5060::kRejectProhibited, "prohibited", kRouterInside6}),
    [](const testing::TestParamInfo<Ipv6Case>& info) { return std::string(info.param.name); });

class CheckAlgTest : public LabTest, public testing::WithParamInterface<AlgCase> {};

TEST_P(CheckAlgTest, BothDirections) {
  const Lab lab({.sipHelper = GetParam().sipHelper});
  const auto responder = startResponder(lab, GetParam().server);
  const CheckRun run =
      runCheck(lab, with(with(kQuick, GetParam().args), {"--alg", GetParam().server}));
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const nlohmann::json& alg = run.report["alg"];
  EXPECT_EQ(alg["upstream"], std::string(GetParam().found)) << alg.dump(2);
  EXPECT_EQ(alg["downstream"], std::string(GetParam().found)) << alg.dump(2);
  if (GetParam().sipHelper) {
    // A rewrite is worth a warning at least.
    EXPECT_GE(run.exitCode, 1);
    std::set<std::string> upstream;
    for (const auto& rewrite : alg["rewrites"]) {
      if (rewrite["direction"] == "upstream") upstream.insert(rewrite["header"]);
    }
    EXPECT_EQ(upstream, (std::set<std::string>{"Via", "From", "Contact"})) << alg.dump(2);
  } else {
    EXPECT_EQ(run.exitCode, kOk);
    EXPECT_TRUE(alg["rewrites"].empty()) << alg.dump(2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lab, CheckAlgTest,
    testing::Values(AlgCase{"HelperOn", true, {}, "rewritten"},
                    AlgCase{"HelperOff", false, {}, "unchanged"},
                    // The port helpers in real routers watch.
                    AlgCase{"HelperOnFromPort5060", true, {"--from-port", "5060"}, "rewritten"},
                    AlgCase{"HelperOffFromPort5060", false, {"--from-port", "5060"}, "unchanged"},
                    // The same helper behind the same masquerade, over IPv6.
                    AlgCase{"HelperOnIpv6", true, {"-6"}, "rewritten", kServerHost6},
                    AlgCase{"HelperOffIpv6", false, {"-6"}, "unchanged", kServerHost6}),
    [](const testing::TestParamInfo<AlgCase>& info) { return std::string(info.param.name); });

TEST_F(LabTest, TheCheckNarrowsTheBindingLifetimeToTheRoutersUdpTimeout) {
  constexpr int kUdpTimeoutSeconds = 8;
  const Lab lab({.udpTimeoutSeconds = kUdpTimeoutSeconds});
  const auto responder = startResponder(lab);
  // It has 50 seconds for the search; killed then, it prints no report. The
  // search confirms its bound with a round or two more: up to 12 s, which
  // brackets 8 s as well as 120 does, it takes about 40.
  const CheckRun run =
      runCheck(lab, {"-c", "1", "-W", "0.5", "--binding-lifetime=12", kServerHost}, 50s);
  ASSERT_FALSE(run.report.is_discarded()) << "exit " << run.exitCode << ": " << run.err;
  const nlohmann::json& range = run.report["binding_lifetime_s"];
  ASSERT_TRUE(range.is_object()) << run.report.dump(2);
  ASSERT_TRUE(range["at_least"].is_number() && range["at_most"].is_number()) << range;
  const double atLeast = range["at_least"];
  const double atMost = range["at_most"];
  EXPECT_LE(atLeast, kUdpTimeoutSeconds) << range;
  EXPECT_GE(atMost, kUdpTimeoutSeconds) << range;
  EXPECT_LE(atMost - atLeast, 2.0) << range;
}

// The kernel's SIP helper refreshes every flow it watches to its own long
// timeout: behind the same router the mappings to 5060 outlive the UDP
// timeout, which is why the README says to search with the helper off.
TEST_F(LabTest, TheSipHelperKeepsMappingsTo5060PastTheUdpTimeout) {
  constexpr int kUdpTimeoutSeconds = 8;
  const Lab lab({.sipHelper = true, .udpTimeoutSeconds = kUdpTimeoutSeconds});
  const auto responder = startResponder(lab);
  const CheckRun run = runCheck(lab, {"-c", "1", "--binding-lifetime=20", kServerHost}, 45s);
  ASSERT_FALSE(run.report.is_discarded()) << "exit " << run.exitCode << ": " << run.err;
  const nlohmann::json& range = run.report["binding_lifetime_s"];
  ASSERT_TRUE(range.is_object()) << run.report.dump(2);
  EXPECT_EQ(range["at_least"], 20) << range;
  EXPECT_TRUE(range["at_most"].is_null()) << range;
}

}  // namespace
}  // namespace lab
