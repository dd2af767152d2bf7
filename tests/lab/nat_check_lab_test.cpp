// The built check's --nat and --sizes against each router the lab builds,
// with the responder on both of the server's addresses: the report names
// what was built. --stun names the same through coturn's STUN server on the
// same two addresses, beside --nat in the same run.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lab_fixture.h"

namespace lab {
namespace {

using nlohmann::json;

constexpr const char* kEndpointIndependent = "endpoint-independent";
constexpr const char* kAddressDependent = "address-dependent";
constexpr const char* kAddressAndPortDependent = "address-and-port-dependent";

// Each key of expected in the report's object, as expected has it.
void expectKeys(const json& reported, const json& expected) {
  ASSERT_TRUE(reported.is_object()) << reported.dump(2);
  for (const auto& [key, value] : expected.items()) {
    EXPECT_EQ(reported.value(key, json("absent")), value) << key << " in " << reported.dump(2);
  }
}

struct NatCase {
  const char* name;
  Topology topology;
  json nat;  // the keys the report must have, as they must be
  std::vector<std::string> args = {};
  bool ipv6 = false;
};

class CheckNatTest : public LabTest, public testing::WithParamInterface<NatCase> {};

TEST_P(CheckNatTest, NamesTheNat) {
  const NatCase& c = GetParam();
  const Lab lab(c.topology);
  const auto responder =
      startResponder(lab, c.ipv6 ? kServerHost6 : kServerHost,
                     {"--alternate", c.ipv6 ? kServerAlternateHost6 : kServerAlternateHost});
  std::vector<std::string> args{"-c", "1", "--nat"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.emplace_back(c.ipv6 ? kServerHost6 : kServerHost);
  const CheckRun run = runCheck(lab, args, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  expectKeys(run.report["nat"], c.nat);
  // An address-and-port-dependent mapping, strict filtering beside a
  // mapping that is not one for every destination, or a carrier's NAT, is
  // worth a warning at least (exit 1 or 2); a plain home router's strict
  // filtering beside one mapping for all is not.
  const bool oneMapping = c.nat.value("mapping", "") == "endpoint-independent";
  const bool warned = c.nat.value("mapping", "") == kAddressAndPortDependent ||
                      (c.nat.value("filtering", "") == kAddressAndPortDependent && !oneMapping) ||
                      c.nat.value("cgnat", json()) == true;
  if (warned) {
    EXPECT_GE(run.exitCode, 1) << run.report["findings"].dump(2);
  } else if (oneMapping && c.nat.value("filtering", "") == kAddressAndPortDependent) {
    EXPECT_EQ(run.exitCode, 0) << run.report["findings"].dump(2);
  }
}

// What coturn's own client says of the same NAT, printed beside ours: its
// lines that name a behaviour.
std::string coturnSays(const Lab& lab, const std::string& server) {
  const Finished run =
      runToEnd({"turnutils_natdiscovery", "-m", "-f", "-H", server}, "", lab.client().name(), 30s);
  std::istringstream lines(run.out + run.err);
  std::string said;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("NAT with") != std::string::npos || line.find("airpin") != std::string::npos) {
      said += line + "; ";
    }
  }
  return said;
}

TEST_P(CheckNatTest, StunServerNamesTheSameNat) {
  const NatCase& c = GetParam();
  const Lab lab(c.topology);
  const char* server = c.ipv6 ? kServerHost6 : kServerHost;
  const char* alternate = c.ipv6 ? kServerAlternateHost6 : kServerAlternateHost;
  const auto responder = startResponder(lab, server, {"--alternate", alternate});
  const StunServer stun(lab, {server, alternate});
  std::vector<std::string> args{"-c", "1", "--nat", "--stun", server};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.emplace_back(server);
  const CheckRun run = runCheck(lab, args, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const json& reported = run.report["stun"];
  expectKeys(reported, c.nat);
  EXPECT_TRUE(reported["other_address"].is_string()) << reported.dump(2);
  for (const char* key :
       {"present", "port_preserved", "mapping", "filtering", "hairpin", "cgnat"}) {
    EXPECT_EQ(reported[key], run.report["nat"][key]) << key;
  }
  EXPECT_FALSE(hasFinding(run.report, "stun-disagrees-with-nat")) << run.report["findings"].dump(2);
  std::cout << c.name << ": stun " << reported.dump() << "\n  coturn: " << coturnSays(lab, server)
            << "\n";
}

// A hairpinned datagram that does not arrive tells nothing, and without the
// hops nothing rules a carrier's NAT out.
const json kMasquerade = {{"present", true},
                          {"mapping", kEndpointIndependent},
                          {"filtering", kAddressAndPortDependent},
                          {"port_preserved", true},
                          {"hairpin", nullptr},
                          {"cgnat", nullptr}};

json masqueradeWith(const json& changes) {
  json nat = kMasquerade;
  nat.update(changes);
  return nat;
}

using Filtering = RouterSetup::Filtering;

INSTANTIATE_TEST_SUITE_P(
    Lab, CheckNatTest,
    testing::Values(
        NatCase{"Masquerade", Topology{{{}}}, kMasquerade},
        NatCase{"MasqueradeRandom", Topology{{{.randomPorts = true}}},
                masqueradeWith({{"mapping", kAddressAndPortDependent}, {"port_preserved", false}})},
        NatCase{"EndpointIndependentFiltering",
                Topology{{{.filtering = Filtering::kEndpointIndependent}}},
                masqueradeWith({{"filtering", kEndpointIndependent}})},
        NatCase{"AddressDependentFiltering",
                Topology{{{.filtering = Filtering::kAddressDependent}}},
                masqueradeWith({{"filtering", kAddressDependent}})},
        NatCase{"Hairpin", Topology{{{.hairpin = true}}}, masqueradeWith({{"hairpin", true}})},
        // Forwarding alone: the check's own address is seen, and all gets in.
        NatCase{"PlainRouter",
                Topology{{{.masquerade = false}}},
                {{"present", false},
                 {"mapping", kEndpointIndependent},
                 {"filtering", kEndpointIndependent},
                 {"port_preserved", true},
                 {"hairpin", nullptr},
                 {"cgnat", false}}},
        NatCase{"MasqueradeRandomIpv6",
                Topology{{{.randomPorts = true}}},
                masqueradeWith({{"mapping", kAddressAndPortDependent}, {"port_preserved", false}}),
                {"-6"},
                true},
        NatCase{"MasqueradeIpv6", Topology{{{}}}, kMasquerade, {"-6"}, true},
        NatCase{"EndpointIndependentFilteringIpv6",
                Topology{{{.filtering = Filtering::kEndpointIndependent}}},
                masqueradeWith({{"filtering", kEndpointIndependent}}),
                {"-6"},
                true},
        // Behind the carrier's NAT the home router's own mapping is not seen:
        // only the trace's hop in 100.64.0.0/10 tells.
        NatCase{"TwoNatsInARow",
                Topology{{{}, {.carrierInside = true}}},
                masqueradeWith({{"cgnat", true}}),
                {"--trace"}}),
    [](const testing::TestParamInfo<NatCase>& info) { return std::string(info.param.name); });

// A STUN server on one address gives no OTHER-ADDRESS: what needs it is
// null and a finding says why; the mapped address and the rest stand.
TEST_F(LabTest, StunServerWithOneAddress) {
  for (const bool ipv6 : {false, true}) {
    const Lab lab(Topology{{{}}});
    const char* server = ipv6 ? kServerHost6 : kServerHost;
    const auto responder = startResponder(lab, server);
    const StunServer stun(lab, {server});
    const CheckRun run = runCheck(lab, {"-c", "1", "--stun", server, server}, 20s);
    ASSERT_FALSE(run.report.is_discarded()) << run.err;
    const json& reported = run.report["stun"];
    expectKeys(reported, {{"other_address", nullptr},
                          {"present", true},
                          {"mapping", nullptr},
                          {"filtering", nullptr},
                          {"port_preserved", true},
                          {"hairpin", nullptr}});  // not arriving is no "no"
    EXPECT_TRUE(reported["mapped"].is_string()) << reported.dump(2);
    EXPECT_TRUE(hasFinding(run.report, "stun-no-other-address")) << run.report["findings"].dump(2);
  }
}

struct SizesCase {
  const char* name;
  Topology topology;
  json sizes;  // the keys the report must have, as they must be
  bool blackHole = false;
};

class CheckSizesTest : public LabTest, public testing::WithParamInterface<SizesCase> {};

TEST_P(CheckSizesTest, NamesThePath) {
  const Lab lab(GetParam().topology);
  const auto responder = startResponder(lab);
  const CheckRun run = runCheck(lab, {"-c", "1", "--sizes", kServerHost}, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  expectKeys(run.report["sizes"], GetParam().sizes);
  if (GetParam().sizes.value("fragments_dropped", false) || GetParam().blackHole) {
    EXPECT_GE(run.exitCode, 1) << run.report["findings"].dump(2);
  }
  EXPECT_EQ(hasFinding(run.report, "pmtu-black-hole"), GetParam().blackHole)
      << run.report["findings"].dump(2);
}

// Both routers drop fragments, the home router's outside link has the MTU:
// whatever crosses that link in fragments is lost either way.
Topology fragmentsDroppedAt(int mtu) {
  return Topology{
      {{.outsideMtu = mtu, .dropFragments = true}, {.dropFragments = true, .masquerade = false}}};
}

json passes(int upstream, int downstream, bool fragmentsDropped) {
  return {{"upstream_max", upstream},
          {"downstream_max", downstream},
          {"fragments_dropped", fragmentsDropped}};
}

INSTANTIATE_TEST_SUITE_P(
    Lab, CheckSizesTest,
    testing::Values(
        SizesCase{"AllPass", Topology{{{}}}, passes(4000, 4000, false)},
        SizesCase{"FragmentsDropped", Topology{{{.dropFragments = true}}},
                  passes(1472, 1472, true)},
        // 1400 bytes of UDP need 1428 of IP: the largest tried that
        // fits is 1300.
        SizesCase{"Mtu1400FragmentsDropped", fragmentsDroppedAt(1400), passes(1300, 1300, true)},
        SizesCase{"Mtu1280FragmentsDropped", fragmentsDroppedAt(1280), passes(1200, 1200, true)},
        SizesCase{"Mtu1400", Topology{{{.outsideMtu = 1400}}}, passes(4000, 4000, false)},
        SizesCase{"Mtu1280", Topology{{{.outsideMtu = 1280}}}, passes(4000, 4000, false)},
        SizesCase{"PathMtuBlackHole",
                  Topology{{{.outsideMtu = 1400, .dropFragmentationNeeded = true}}},
                  passes(4000, 4000, false), true}),
    [](const testing::TestParamInfo<SizesCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lab

namespace lab {
namespace {

// A home router behind a carrier's NAT, both forgetting idle UDP mappings
// after kMappingS: --diagnose runs every test at once and names both NATs,
// the path and the binding lifetime.
constexpr int kMappingS = 8;

Topology twoNatsForgetting() {
  return Topology{
      {{.udpTimeoutSeconds = kMappingS}, {.udpTimeoutSeconds = kMappingS, .carrierInside = true}}};
}

TEST_F(LabTest, DiagnoseBehindTwoNats) {
  const Lab lab(twoNatsForgetting());
  const auto responder = startResponder(lab, kServerHost, kDiagnoseResponder);
  const CheckRun run = runCheck(lab, {"--diagnose", kServerHost}, 60s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_EQ(run.report["verdict"], "answered");
  expectKeys(run.report["nat"], masqueradeWith({{"cgnat", true}}));
  expectKeys(run.report["sizes"], passes(4000, 4000, false));
  EXPECT_EQ(run.report["alg"]["upstream"], "unchanged") << run.report["alg"];
  const json& trace = run.report["trace"];
  ASSERT_EQ(trace.size(), 3u) << trace.dump(2);
  EXPECT_EQ(trace[1]["address"], "100.64.1.1");
  const json& lifetime = run.report["binding_lifetime_s"];
  ASSERT_TRUE(lifetime["at_least"].is_number() && lifetime["at_most"].is_number()) << lifetime;
  EXPECT_LE(lifetime["at_least"].get<double>(), kMappingS) << lifetime;
  EXPECT_GE(lifetime["at_most"].get<double>(), kMappingS) << lifetime;
  EXPECT_TRUE(hasFinding(run.report, "cgnat")) << run.report["findings"].dump(2);
  EXPECT_EQ(run.exitCode, 1) << run.report["findings"].dump(2);
}

// The same run as an admin reads it; printed, for a sample of the text.
TEST_F(LabTest, DiagnoseTextBehindTwoNats) {
  const Lab lab(twoNatsForgetting());
  const auto responder = startResponder(lab, kServerHost, kDiagnoseResponder);
  const Finished run =
      runToEnd({CHECK_PATH, "--diagnose", kServerHost}, "", lab.client().name(), 60s);
  std::cout << run.out;
  EXPECT_EQ(run.exitCode, 1) << run.err;
  for (const char* seen : {"endpoint-independent", "address-and-port-dependent", "100.64.1.1",
                           "binding lifetime", "advice:"}) {
    EXPECT_NE(run.out.find(seen), std::string::npos) << seen;
  }
}

}  // namespace
}  // namespace lab
