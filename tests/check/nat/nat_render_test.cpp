// The NAT and size results as findings, states and the three renderings,
// from observations such as the lab's routers produce.
#include "check/nat/nat_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/nat/nat_findings.h"
#include "check/render/json.h"
#include "check/render/nagios.h"
#include "check/report/state.h"
#include "check/sizes/sizes_findings.h"
#include "check/sizes/sizes_render.h"
#include "judged.h"

namespace {

using check::NatObservations;
using check::Severity;
using check::State;
using nlohmann::json;

// The NAT's findings and the sizes', as findingsOf lists them.
std::vector<check::Finding> pathFindings(const check::Report& report) {
  // NAT findings are added before the sizes' ones, so the id lists the tests expect put every NAT
  // id first; a report with no NAT or no sizes result adds nothing for that part, as the
  // "fragments dropped" and "every size" cases show.
  std::vector<check::Finding> findings;
  check::addNatFindings(report, findings);
  check::addSizesFindings(report, findings);
  return findings;
}

// Only the NAT part is set and the rest of the report keeps its defaults, which is all the text
// renderers below need.
check::Report reportWith(const check::NatResult& nat) {
  check::Report report;
  report.nat = nat;
  return report;
}

check::Report reportWith(const check::SizeResult& sizes) {
  check::Report report;
  report.sizes = sizes;
  return report;
}
using probe::Endpoint;

// Each address is a 32-bit IPv4 number with its most significant byte first, as the dotted form
// beside it shows; at() pairs one with a port.
constexpr std::uint32_t kInside = 0x0A4D0002;   // 10.77.0.2
constexpr std::uint32_t kOutside = 0xC0000201;  // 192.0.2.1
constexpr std::uint32_t kServer = 0xC0000202;   // 192.0.2.2
constexpr std::uint32_t kSecond = 0xC0000203;   // 192.0.2.3

Endpoint at(std::uint32_t address, std::uint16_t port) { return Endpoint::ipv4(address, port); }

// A router that masquerades, keeping ports (endpoint-independent mapping)
// or, with `random`, not (address-and-port-dependent); answers only from
// where a socket sent to come in.
NatObservations masquerade(bool random) {
  NatObservations seen;
  seen.local = at(kInside, 40000);
  seen.primary = check::Sighting{at(kServer, 5060), at(kOutside, random ? 36568 : 40000)};
  seen.otherPort = check::Sighting{at(kServer, 5062), at(kOutside, random ? 3827 : 40000)};
  seen.otherAddress = check::Sighting{at(kSecond, 5060), at(kOutside, random ? 5120 : 40000)};
  // The control: a fresh local port, 40001, asks the same server endpoint the primary used and is
  // answered; its own mapping keeps 40001 or moves to 20001 when `random` is set.
  seen.fromSame = check::FilterTest{at(kInside, 40001), at(kServer, 5060), true,
                                    at(kOutside, random ? 20001 : 40001)};
  // Lost answers carry no mapped endpoint, so they add nothing to the port-kept judgement.
  seen.fromOtherPort = check::FilterTest{at(kInside, 40002), at(kServer, 5062), false, {}};
  seen.fromOtherAddressAndPort =
      check::FilterTest{at(kInside, 40003), at(kSecond, 5062), false, {}};
  // The hairpin aims at the primary's own mapped endpoint, so it must come after seen.primary is
  // set. Its arrivedFrom is empty, which judges to hairpin unknown, not to no.
  seen.hairpin = check::HairpinTest{at(kInside, 40004), *seen.primary->mapped, std::nullopt};
  return seen;
}

// The MTU is 1500 and comes from the route. Upstream passes for sizes up to 1472 and fails above.
// Downstream is true only where upstream passed and unmeasured otherwise. So 1472 is ok both ways,
// and 1500 is lost upstream and "not measured" downstream, as the text test expects.
check::SizeObservations fragmentsDropped() {
  check::SizeObservations seen;
  seen.mtu = 1500;
  seen.mtuFromRoute = true;
  for (const unsigned size : check::kSizesTried) {
    const bool whole = size <= 1472;
    seen.tried.push_back({size, whole, whole ? std::optional<bool>(true) : std::nullopt});
  }
  return seen;
}

// A report with one answered probe that every case starts from; only nat and sizes vary on top of
// it.
check::Report answeredReport() {
  check::Report report;
  report.target = "192.0.2.2:5060";
  report.address = "192.0.2.2:5060";
  report.port = 5060;
  check::ProbeResult probe;
  probe.outcome = check::Outcome::kAnswered;
  probe.rttMs = 1;
  probe.reply = "OK 192.0.2.1:40000";
  probe.mapped = "192.0.2.1:40000";
  report.probes = {probe};
  return report;
}

// The order of the ids is kept, so EXPECT_EQ checks order as well as membership.
std::vector<std::string> ids(const std::vector<check::Finding>& findings) {
  std::vector<std::string> result;
  result.reserve(findings.size());
  for (const check::Finding& finding : findings) result.push_back(finding.id);
  return result;
}

// Each case pairs a report with the finding ids it must earn, in order, and the overall state. It
// also checks that every finding carries text.
TEST(PathFindings, WhatEachRouterEarnsAndHowMuchItWeighs) {
  struct Case {
    const char* what;
    check::Report report;
    std::vector<std::string> ids;
    State state;
  };
  const probe::IpAddress server = probe::IpAddress::fromIpv4(kServer);
  std::vector<Case> cases;
  {
    check::Report report = answeredReport();
    // Three findings are earned, yet the state stays OK, so none of these three can weigh as much
    // as a warning.
    report.nat = check::judgeNat(masquerade(false), server);
    // Most home routers: one mapping for every destination, so the strict
    // filtering is explained, not warned of.
    cases.push_back(
        {"masquerade",
         report,
         {"nat-present", "nat-filtering-address-and-port-dependent", "nat-hairpin-unknown"},
         State::kOk});
  }
  {
    check::Report report = answeredReport();
    // Randomised ports add nat-port-changed and the dependent mapping, and the state rises to a
    // warning.
    report.nat = check::judgeNat(masquerade(true), server);
    cases.push_back({"masquerade random",
                     report,
                     {"nat-present", "nat-port-changed", "nat-mapping-address-and-port-dependent",
                      "nat-filtering-address-and-port-dependent", "nat-hairpin-unknown"},
                     State::kWarning});
  }
  {
    // The check inside a carrier's NAT, which lets everything in.
    NatObservations seen = masquerade(false);
    // Per the comment above, this address is inside a carrier's NAT. Answers from the other port
    // and the other address make filtering endpoint-independent, and a hairpin that arrived makes
    // hairpin known. That leaves only nat-present and cgnat.
    seen.local.address = probe::IpAddress::fromIpv4(0x64400007);
    seen.fromOtherPort->answered = true;
    seen.fromOtherAddressAndPort->answered = true;
    seen.hairpin->arrivedFrom = at(kOutside, 40004);
    check::Report report = answeredReport();
    report.nat = check::judgeNat(seen, server);
    cases.push_back({"carrier NAT", report, {"nat-present", "cgnat"}, State::kWarning});
  }
  {
    check::Report report = answeredReport();
    // No NAT result here, so fragments-dropped is the only finding.
    report.sizes = check::judgeSizes(fragmentsDropped());
    cases.push_back({"fragments dropped", report, {"fragments-dropped"}, State::kWarning});
  }
  {
    check::SizeObservations seen = fragmentsDropped();
    // Every size passes both ways and a 1472-byte don't-fragment try passes, so nothing is found
    // and the state is OK. The black-hole case below differs only in that try's second field being
    // false.
    seen.dontFragment = {{1472, true, false}};
    for (check::SizeTry& size : seen.tried) size.upstream = size.downstream = true;
    check::Report report = answeredReport();
    report.sizes = check::judgeSizes(seen);
    cases.push_back({"every size", report, {}, State::kOk});
  }
  {
    check::SizeObservations seen = fragmentsDropped();
    for (check::SizeTry& size : seen.tried) size.upstream = size.downstream = true;
    seen.dontFragment = {{1472, false, false}};
    check::Report report = answeredReport();
    report.sizes = check::judgeSizes(seen);
    cases.push_back({"black hole", report, {"pmtu-black-hole"}, State::kWarning});
  }
  {
    check::Report report = answeredReport();
    // Only the primary is asked, and it is unanswered; every size is unknown both ways. Each part
    // then gives its unknown finding, and together they make a warning.
    NatObservations unanswered;
    unanswered.local = at(kInside, 40000);
    unanswered.primary = check::Sighting{at(kServer, 5060), std::nullopt};
    report.nat = check::judgeNat(unanswered, server);
    check::SizeObservations none;
    for (const unsigned size : check::kSizesTried) none.tried.push_back({size, {}, {}});
    report.sizes = check::judgeSizes(none);
    cases.push_back(
        {"neither answered", report, {"nat-unknown", "sizes-unknown"}, State::kWarning});
  }
  for (const Case& c : cases) {
    const std::vector<check::Finding> findings = pathFindings(c.report);
    // The case name goes with a failure, so the table row that broke is named.
    EXPECT_EQ(ids(findings), c.ids) << c.what;
    for (const check::Finding& finding : findings) {
      EXPECT_FALSE(finding.text.empty()) << finding.id;
    }
    // The thresholds are the same in every case, so any difference in state comes from the report
    // set up for that case.
    EXPECT_EQ(check::judge(c.report, {200, 20}, {500, 60}).state, c.state) << c.what;
  }
}

// Random mapping, carrier's NAT and dropped fragments together. Each of the four ids must be
// present, weigh at least a warning and carry advice.
TEST(PathFindings, TheWarningsTheAdminMustNotMiss) {
  NatObservations seen = masquerade(true);
  seen.local.address = probe::IpAddress::fromIpv4(0x64400007);  // inside a carrier's NAT
  check::Report report = answeredReport();
  report.nat = check::judgeNat(seen, probe::IpAddress::fromIpv4(kServer));
  report.sizes = check::judgeSizes(fragmentsDropped());
  const std::vector<check::Finding> findings = pathFindings(report);
  for (const char* id :
       {"nat-mapping-address-and-port-dependent", "nat-filtering-address-and-port-dependent",
        "fragments-dropped", "cgnat"}) {
    const auto found = std::find_if(findings.begin(), findings.end(),
                                    [id](const check::Finding& f) { return f.id == id; });
    ASSERT_NE(found, findings.end()) << id;
    // The >= comparison relies on Severity being ordered, with kWarning below the heavier levels.
    EXPECT_GE(found->severity, Severity::kWarning) << id;
    EXPECT_FALSE(found->advice.empty()) << id;
  }
}

// The keep-alive advice of the filtering and of a carrier's NAT gives the
// figure the lifetime measured, the one the keep-alive finding gives, and a
// general one only without it: never two figures in one run.
TEST(PathFindings, KeepAlivesFromTheLifetimeMeasured) {
  check::Report report = answeredReport();
  NatObservations seen = masquerade(false);
  seen.local.address = probe::IpAddress::fromIpv4(0x64400007);  // inside a carrier's NAT
  report.nat = check::judgeNat(seen, probe::IpAddress::fromIpv4(kServer));
  for (const char* id : {"nat-filtering-address-and-port-dependent", "cgnat"}) {
    // The findings are rebuilt on every call, so each advice() sees the bindingLifetime set just
    // before it.
    const auto advice = [&] {
      for (const check::Finding& finding : pathFindings(report)) {
        if (finding.id == id) return finding.advice;
      }
      return std::string();
    };
    // With no lifetime measured, the advice falls back to a general range.
    report.bindingLifetime.reset();
    EXPECT_NE(advice().find("every 15 to 30 s"), std::string::npos) << id << ": " << advice();
    // With a measured lifetime, the advice halves the first figure, so 29 gives 14.5 s, and the
    // general range is gone from it.
    report.bindingLifetime = check::BindingLifetime{29, 30};
    EXPECT_NE(advice().find("at most every 14.5 s, half the lifetime measured"), std::string::npos)
        << id << ": " << advice();
    EXPECT_EQ(advice().find("15 to 30"), std::string::npos) << id << ": " << advice();
  }
}

TEST(PathRender, TextNamesEveryEndpointAndSize) {
  const check::NatResult nat =
      check::judgeNat(masquerade(true), probe::IpAddress::fromIpv4(kServer));
  // Exact text for the random masquerade. No hops were passed to judgeNat, so the carrier-grade
  // line says it was not measured and points to --trace.
  EXPECT_EQ(check::natText(reportWith(nat)),
            "nat: present, 10.77.0.2:40000 seen as 192.0.2.1:36568, port changed\n"
            "nat: mapping address-and-port-dependent (192.0.2.2:5060 saw 192.0.2.1:36568, "
            "192.0.2.2:5062 saw 192.0.2.1:3827, 192.0.2.3:5060 saw 192.0.2.1:5120)\n"
            "nat: filtering address-and-port-dependent (from 192.0.2.2:5060 came, from "
            "192.0.2.2:5062 lost, from 192.0.2.3:5062 lost)\n"
            "nat: hairpin not seen (10.77.0.2:40004 to 192.0.2.1:36568 did not come in; from "
            "one host that cannot be told from a hairpin that keeps the inside source)\n"
            "nat: carrier-grade NAT not measured (the hops tell: run with --trace)\n");
  const check::SizeResult sizes = check::judgeSizes(fragmentsDropped());
  // Upstream, the sizes from 1500 up are lost. Downstream they were never answered and print "not
  // measured". The largest size that passed is 1472 each way.
  EXPECT_EQ(check::sizesText(reportWith(sizes)),
            "sizes: MTU 1500 (the route's), 1472 bytes fit one packet\n"
            "sizes: upstream 576 ok, 1200 ok, 1300 ok, 1400 ok, 1472 ok, 1500 lost, 2000 lost, "
            "4000 lost, largest 1472\n"
            "sizes: downstream 576 ok, 1200 ok, 1300 ok, 1400 ok, 1472 ok, 1500 not measured, "
            "2000 not measured, 4000 not measured, largest 1472\n"
            "sizes: fragments dropped yes (upstream)\n");
}

TEST(PathRender, JsonAndStatusLine) {
  check::Report report = answeredReport();
  report.nat = check::judgeNat(masquerade(false), probe::IpAddress::fromIpv4(kServer));
  report.sizes = check::judgeSizes(fragmentsDropped());
  // A JSON null marks what was not measured: the hairpin, and cgnat, since no hops were given.
  const json object = json::parse(check::renderJson(judgedAs(report, State::kWarning)));
  EXPECT_EQ(object["nat"], json({{"present", true},
                                 {"mapping", "endpoint-independent"},
                                 {"filtering", "address-and-port-dependent"},
                                 {"port_preserved", true},
                                 {"hairpin", nullptr},
                                 {"cgnat", nullptr}}));
  EXPECT_EQ(object["sizes"]["upstream_max"], 1472);
  EXPECT_EQ(object["sizes"]["downstream_max"], 1472);
  EXPECT_EQ(object["sizes"]["fragments_dropped"], true);
  // Index 5 of the tried list is the sixth size, 1500: lost upstream and null downstream.
  EXPECT_EQ(object["sizes"]["tried"][5],
            json({{"size", 1500}, {"upstream", false}, {"downstream", nullptr}}));
  EXPECT_EQ(object["sizes"]["mtu"], json({{"value", 1500}, {"source", "route"}}));
  // No don't-fragment try was made, so both the DF maximum and the black-hole verdict are null.
  EXPECT_TRUE(object["sizes"]["df_max"].is_null());
  EXPECT_TRUE(object["sizes"]["black_hole"].is_null());

  const std::string line = check::renderNagios(judgedAs(report, State::kWarning), check::Options{});
  EXPECT_NE(line.find(", NAT mapping endpoint-independent, filtering address-and-port-dependent"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(", sizes up 1472 down 1472, fragments dropped"), std::string::npos) << line;
  // The perfdata follows the Nagios label=value;warn;crit;min form, in bytes, with 0 as the
  // minimum and no thresholds.
  EXPECT_NE(line.find(" up_max=1472B;;;0 down_max=1472B;;;0\n"), std::string::npos) << line;

  // Not run: null in the JSON, nothing in the status line.
  const check::Report plain = answeredReport();
  // A report with neither part run.
  const json without = json::parse(check::renderJson(judgedAs(plain, State::kOk)));
  EXPECT_TRUE(without["nat"].is_null());
  EXPECT_TRUE(without["sizes"].is_null());
  EXPECT_EQ(check::renderNagios(judgedAs(plain, State::kOk), check::Options{}).find("up_max"),
            std::string::npos);

  check::SizeObservations none;
  none.tried.push_back({576, {}, {}});
  // With nothing known, each maximum prints as U, the Nagios mark for an unknown value.
  EXPECT_EQ(check::sizesPerfdata(reportWith(check::judgeSizes(none))),
            " up_max=U;;;0 down_max=U;;;0");
}

}  // namespace

namespace {

// Returns a pointer into the caller's vector, so it is valid only while that vector lives
// unchanged; nullptr when no finding has the id.
const check::Finding* findingOf(const std::vector<check::Finding>& findings, const char* id) {
  for (const check::Finding& finding : findings) {
    if (finding.id == id) return &finding;
  }
  return nullptr;
}

// The notes name what was seen: the address that changed for an
// address-dependent mapping (a warning), the sizes lost and passed for
// dropped fragments, a firewall's filtering where no NAT was seen.
TEST(PathFindings, TheNotesSayWhatWasSeen) {
  check::Report report = answeredReport();
  check::NatObservations seen = masquerade(false);
  // Only the second address's sighting changes address, and its port stays 40000, so the mapping
  // is address-dependent while the port counts as kept.
  seen.otherAddress->mapped = at(0xC0000204, 40000);  // 192.0.2.4, the port kept
  report.nat = check::judgeNat(seen, probe::IpAddress::fromIpv4(kServer));
  check::SizeObservations sizes = fragmentsDropped();
  sizes.mtu = 1400;
  // Upstream passes every size, but downstream passes only up to 1472. The note then names only
  // the downstream loss, with 1500 as the first size lost.
  for (check::SizeTry& size : sizes.tried) {
    size.upstream = true;
    size.downstream = size.size <= 1472;
  }
  report.sizes = check::judgeSizes(sizes);
  const std::vector<check::Finding> findings = pathFindings(report);
  const check::Finding* mapping = findingOf(findings, "nat-mapping-address-dependent");
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(mapping->severity, check::Severity::kWarning);
  EXPECT_NE(
      mapping->text.find("192.0.2.3:5060 saw 192.0.2.4:40000: another address, the port kept"),
      std::string::npos)
      << mapping->text;
  const check::Finding* fragments = findingOf(findings, "fragments-dropped");
  ASSERT_NE(fragments, nullptr);
  EXPECT_NE(fragments->text.find("downstream datagrams of 1500 bytes and more are lost while "
                                 "1472 bytes passed"),
            std::string::npos)
      << fragments->text;
  EXPECT_EQ(fragments->text.find("upstream"), std::string::npos) << fragments->text;

  // No NAT: what filters is a firewall, and there is no hairpin to miss.
  check::NatObservations firewall = masquerade(false);
  // The responder saw the check's own endpoint, so no NAT is present; the strict filtering is then
  // put down to a firewall, and hairpin and cgnat findings drop out.
  firewall.primary->mapped = firewall.local;
  check::Report plain = answeredReport();
  plain.nat = check::judgeNat(firewall, probe::IpAddress::fromIpv4(kServer));
  const std::vector<check::Finding> fromFirewall = pathFindings(plain);
  const check::Finding* filtering =
      findingOf(fromFirewall, "nat-filtering-address-and-port-dependent");
  ASSERT_NE(filtering, nullptr);
  // rfind at position 0 tests that the text starts with the phrase.
  EXPECT_EQ(filtering->text.rfind("a firewall on the way lets in only", 0), 0u) << filtering->text;
  EXPECT_EQ(findingOf(fromFirewall, "nat-hairpin-unknown"), nullptr);
  EXPECT_EQ(findingOf(fromFirewall, "cgnat"), nullptr);
}

}  // namespace
