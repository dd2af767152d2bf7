// The built check where the evidence is thinner than a verdict: paths with
// no NAT (a private core, a plain firewall, a client with two addresses),
// NATs that are seen only in part (two in a row, hairpinning that keeps the
// inside source, a mapping that changes only the address), lost answers
// (a trace's hop, the one probe of -c 1) and fragments dropped one way.
// Each report says what was measured, and nothing it was not.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lab_fixture.h"

namespace lab {
namespace {

using nlohmann::json;

const json* findingOf(const json& report, const std::string& id) {
  for (const json& finding : report["findings"]) {
    if (finding["id"] == id) return &finding;
  }
  return nullptr;
}

// Every finding's text and advice, for words that must not be there.
std::string allFindingText(const json& report) {
  std::string text;
  for (const json& finding : report["findings"]) {
    for (const char* key : {"text", "advice"}) {
      if (finding[key].is_string()) text += finding[key].get<std::string>() + " | ";
    }
    text += "\n";
  }
  return text;
}

const std::vector<std::string> kResponderBoth{"--alternate", kServerAlternateHost,
                                              "--alternate-port", "5062"};

// Routers that only forward, the second in a provider's private core: hop 2
// is 10.99.0.1, and nothing translates or filters.
Topology privateCore() {
  return Topology{{{.masquerade = false}, {.masquerade = false, .coreInside = true}}};
}

TEST_F(LabTest, NoNatThroughAPrivateCoreHasNoNatWords) {
  const Lab lab(privateCore());
  ASSERT_EQ(routerInsideAddress(privateCore(), 1), "10.99.0.1");
  const auto responder = startResponder(lab, kServerHost, kResponderBoth);
  const CheckRun run =
      runCheck(lab, {"-c", "1", "-W", "1", "--nat", "--trace", "--alg", kServerHost}, 40s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const json& nat = run.report["nat"];
  EXPECT_EQ(nat["present"], false) << nat;
  // No NAT: no carrier's NAT either, whatever the core's addresses.
  EXPECT_EQ(nat["cgnat"], false) << nat;
  EXPECT_EQ(findingOf(run.report, "cgnat"), nullptr) << allFindingText(run.report);
  // Nothing filters: a datagram at the media port proves no helper.
  EXPECT_EQ(allFindingText(run.report).find("SIP helper opened"), std::string::npos)
      << allFindingText(run.report);
  EXPECT_EQ(allFindingText(run.report).find("the NAT"), std::string::npos)
      << allFindingText(run.report);
  EXPECT_EQ(run.exitCode, 0) << allFindingText(run.report);
}

// A plain router whose firewall lets in only what answers the inside: its
// filtering is the firewall's, and a hairpin needs a NAT.
TEST_F(LabTest, AStatefulFirewallIsNoNat) {
  const Lab lab({.masquerade = false, .statefulFirewall = true});
  const auto responder = startResponder(lab, kServerHost, {"--alternate", kServerAlternateHost});
  const CheckRun run = runCheck(lab, {"-c", "1", "--nat", kServerHost}, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const json& nat = run.report["nat"];
  EXPECT_EQ(nat["present"], false) << nat;
  EXPECT_EQ(nat["filtering"], "address-and-port-dependent") << nat;
  EXPECT_TRUE(nat["hairpin"].is_null()) << nat;
  EXPECT_EQ(allFindingText(run.report).find("the NAT"), std::string::npos)
      << allFindingText(run.report);
  const json* filtering = findingOf(run.report, "nat-filtering-address-and-port-dependent");
  ASSERT_NE(filtering, nullptr) << allFindingText(run.report);
  EXPECT_NE((*filtering)["text"].get<std::string>().find("firewall"), std::string::npos)
      << (*filtering)["text"];
}

// Two NATs in a row and --nat alone: without the hops nothing tells of the
// carrier's NAT, so it is not measured, not absent.
TEST_F(LabTest, TwoNatsWithoutTheHopsLeaveTheCarriersNatUnmeasured) {
  const Lab lab(Topology{{{}, {.carrierInside = true}}});
  const auto responder = startResponder(lab, kServerHost, {"--alternate", kServerAlternateHost});
  const CheckRun run = runCheck(lab, {"-c", "1", "--nat", kServerHost}, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_TRUE(run.report["nat"]["cgnat"].is_null()) << run.report["nat"];
  const Finished text =
      runToEnd({CHECK_PATH, "-c", "1", "--nat", kServerHost}, "", lab.client().name(), 30s);
  EXPECT_NE(text.out.find("carrier-grade NAT not measured"), std::string::npos) << text.out;
}

// A NAT that sends what goes to the server's second address from a second
// outside address, the port kept: what changed is the address.
TEST_F(LabTest, AnAddressDependentMappingIsToldByTheAddressThatChanged) {
  const Lab lab({.addressDependentMapping = true});
  const auto responder = startResponder(lab, kServerHost, {"--alternate", kServerAlternateHost});
  const CheckRun run = runCheck(lab, {"-c", "1", "--nat", kServerHost}, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const json& nat = run.report["nat"];
  EXPECT_EQ(nat["mapping"], "address-dependent") << nat;
  EXPECT_EQ(nat["port_preserved"], true) << nat;
  const json* mapping = findingOf(run.report, "nat-mapping-address-dependent");
  ASSERT_NE(mapping, nullptr) << allFindingText(run.report);
  EXPECT_EQ((*mapping)["severity"], "warning");
  const std::string said = (*mapping)["text"];
  EXPECT_NE(said.find("192.0.2.4"), std::string::npos) << said;
  EXPECT_EQ(said.find("another port"), std::string::npos) << said;
  EXPECT_GE(run.exitCode, 1);
}

// No NAT, and a client whose route to the server's second address takes its
// second address: the sources differ because the client's do.
TEST_F(LabTest, TwoLocalAddressesAreNoMappingOfTheirOwn) {
  const Lab lab({.masquerade = false, .clientSecondAddress = true});
  const auto responder = startResponder(lab, kServerHost, {"--alternate", kServerAlternateHost});
  const CheckRun run = runCheck(lab, {"-c", "1", "--nat", kServerHost}, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const json& nat = run.report["nat"];
  EXPECT_EQ(nat["present"], false) << nat;
  EXPECT_NE(nat["mapping"], "address-dependent") << nat;
  EXPECT_EQ(findingOf(run.report, "nat-mapping-address-dependent"), nullptr)
      << allFindingText(run.report);
}

// A NAT that hairpins and keeps the sender's inside address: the client's
// own kernel drops the datagram, which from one host looks as no hairpin.
TEST_F(LabTest, AHairpinThatKeepsTheInsideSourceIsNotReadAsNone) {
  const Lab lab({.hairpin = true, .hairpinKeepsSource = true});
  const auto responder = startResponder(lab, kServerHost, {"--alternate", kServerAlternateHost});
  const CheckRun run = runCheck(lab, {"-c", "1", "--nat", kServerHost}, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_TRUE(run.report["nat"]["hairpin"].is_null()) << run.report["nat"];
  EXPECT_EQ(findingOf(run.report, "nat-no-hairpin"), nullptr) << allFindingText(run.report);
}

// Every answer in, the hairpinned datagram that does not come needs only a
// few of the round trips just measured (well under a millisecond here), not
// the whole -W. The bound is half of -W: what a run that waits -W out
// cannot meet.
TEST_F(LabTest, TheHairpinWaitIsBoundedByTheRoundTrips) {
  const Lab lab({.filtering = RouterSetup::Filtering::kEndpointIndependent});
  const auto responder = startResponder(lab, kServerHost, {"--alternate", kServerAlternateHost});
  const auto start = std::chrono::steady_clock::now();
  // A -W far longer than any round trip here, even a sanitizer build's on a
  // busy machine: a wait bounded by the round trips ends well within half.
  const CheckRun run = runCheck(lab, {"-c", "1", "-W", "30", "--nat", kServerHost}, 50s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_EQ(run.report["nat"]["filtering"], "endpoint-independent") << run.report["nat"];
  EXPECT_LT(took, 15s);
}

// The client's link has an MTU of 1400 and fragments are dropped as they
// come in from outside: the router's own fragments of 1400 and 1472 bytes
// pass down, the server's of 1500 and more do not.
TEST_F(LabTest, FragmentsDroppedDownstreamNameTheSizesSeen) {
  const Lab lab({.insideMtu = 1400, .dropFragmentsDownstream = true});
  const auto responder = startResponder(lab);
  const CheckRun run = runCheck(lab, {"-c", "1", "--sizes", kServerHost}, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const json& sizes = run.report["sizes"];
  EXPECT_EQ(sizes["fragments_dropped"], true) << sizes;
  EXPECT_EQ(sizes["downstream_max"], 1472) << sizes;
  EXPECT_EQ(sizes.value("mtu", json("absent")), (json{{"value", 1400}, {"source", "route"}}))
      << sizes;
  EXPECT_TRUE(sizes.contains("df_max") && sizes.contains("black_hole")) << sizes;
  const json* dropped = findingOf(run.report, "fragments-dropped");
  ASSERT_NE(dropped, nullptr) << allFindingText(run.report);
  const std::string said = (*dropped)["text"];
  EXPECT_NE(said.find("1500 bytes"), std::string::npos) << said;
  EXPECT_NE(said.find("1472 bytes"), std::string::npos) << said;
  EXPECT_EQ(said.find("over 1372"), std::string::npos) << said;
}

// The router drops its first time-exceeded: a silent hop asked again is the
// router, not a phantom hop before the server.
TEST_F(LabTest, ATraceAsksASilentHopAgain) {
  const Lab lab({.dropEveryOtherTimeExceeded = true});
  const auto responder = startResponder(lab);
  const CheckRun run = runCheck(lab, {"-c", "1", "-W", "0.5", "--trace", kServerHost}, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const json& trace = run.report["trace"];
  ASSERT_EQ(trace.size(), 2u) << trace.dump(2);
  EXPECT_EQ(trace[0]["address"], "10.77.0.1") << trace.dump(2);
  EXPECT_EQ(trace[1]["outcome"], "answered") << trace.dump(2);
}

// -c 1 whose probe is dropped while the NAT tests are answered: the server
// is reachable, and the run says so.
TEST_F(LabTest, AnyAnswerProvesTheServerReachable) {
  const Lab lab({.dropFirstProbe = true});
  const auto responder = startResponder(lab, kServerHost, {"--alternate", kServerAlternateHost});
  const CheckRun run = runCheck(lab, {"-c", "1", "--nat", kServerHost}, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_EQ(run.report["received"], 0) << run.report.dump(2);
  EXPECT_EQ(run.report["nat"]["present"], true) << run.report["nat"];
  EXPECT_EQ(run.report["verdict"], "answered") << run.report.dump(2);
  EXPECT_LT(run.exitCode, 2) << allFindingText(run.report);
}

}  // namespace
}  // namespace lab
