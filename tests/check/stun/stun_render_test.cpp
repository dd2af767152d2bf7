// The STUN result as findings and the three renderings: --nat's words and
// keys with the server asked, a finding for each class left null and why,
// and a disagreement with --nat as a finding of its own.
#include "check/stun/stun_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/render/json.h"
#include "check/render/nagios.h"
#include "check/render/text.h"
#include "judged.h"

namespace {

using check::FilterTest;
using check::StunObservations;
using nlohmann::json;
using probe::Endpoint;

constexpr std::uint32_t kInside = 0x0A4D0002;   // 10.77.0.2
constexpr std::uint32_t kOutside = 0xC0000201;  // 192.0.2.1
constexpr std::uint32_t kServer = 0xC0000202;   // 192.0.2.2
constexpr std::uint32_t kOther = 0xC0000203;    // 192.0.2.3

// Every endpoint in these tests is IPv4.
Endpoint at(std::uint32_t address, std::uint16_t port) { return Endpoint::ipv4(address, port); }

// Behind a masquerade that keeps ports and lets in only what comes from
// where a socket sent to; with otherAddress false, a server with one
// address.
StunObservations masquerade(bool otherAddress) {
  StunObservations seen;
  seen.server = at(kServer, 3478);
  seen.local = at(kInside, 40000);
  // The server saw the local port unchanged on the outside address, which is what the JSON's
  // mapped value and port preservation read.
  seen.primary = {seen.server, at(kOutside, 40000)};
  // The answer from the same server came, seen on the next outside port.
  seen.fromSame = FilterTest{at(kInside, 40001), seen.server, true, at(kOutside, 40001)};
  // Nothing came back from sending to the own mapped address, so hairpinning stays unmeasured and
  // null in the JSON.
  seen.hairpin = check::HairpinTest{at(kInside, 40004), at(kOutside, 40000), std::nullopt};
  // Without an other address, every change test stays unset; that is what raises
  // stun-no-other-address.
  if (!otherAddress) return seen;
  seen.otherAddress = at(kOther, 3479);
  // Both sightings at the other address report the same mapping as the primary, which makes the
  // mapping endpoint-independent.
  seen.otherAddressPrimaryPort = check::StunSighting{at(kOther, 3478), at(kOutside, 40000)};
  seen.otherAddressAndPort = check::StunSighting{at(kOther, 3479), at(kOutside, 40000)};
  // Answers from another address and port, and from another port, are both lost, which makes the
  // filtering address-and-port-dependent.
  seen.fromOtherAddressAndPort = FilterTest{at(kInside, 40002), at(kOther, 3479), false, {}};
  seen.fromOtherPort = FilterTest{at(kInside, 40003), at(kServer, 3479), false, {}};
  return seen;
}

// Only the STUN part of the report is set, so every finding comes from STUN alone unless a test
// adds --nat's result.
check::Report reportWith(const StunObservations& seen) {
  check::Report report;
  report.stun = check::judgeStun(seen);
  return report;
}

// The ids come in the order findingsOf gives them.
std::vector<std::string> ids(const check::Report& report) {
  std::vector<std::string> found;
  for (const check::Finding& finding : check::findingsOf(report)) found.push_back(finding.id);
  return found;
}

bool has(const std::vector<std::string>& found, const char* id) {
  return std::find(found.begin(), found.end(), id) != found.end();
}

TEST(StunRender, NatsKeysAndWordsWithTheServerAsked) {
  const check::Report report = reportWith(masquerade(true));
  const json object = json::parse(check::renderJson(judgedAs(report, check::State::kWarning)));
  const json& stun = object["stun"];
  EXPECT_EQ(stun["server"], "192.0.2.2:3478");
  EXPECT_EQ(stun["other_address"], "192.0.2.3:3479");
  EXPECT_EQ(stun["mapped"], "192.0.2.1:40000");
  EXPECT_EQ(stun["mapping"], "endpoint-independent");
  EXPECT_EQ(stun["filtering"], "address-and-port-dependent");
  // The second key is null because no second server was asked.
  EXPECT_TRUE(stun["hairpin"].is_null());
  EXPECT_TRUE(stun["second"].is_null());
  const std::string text = check::textSummary(judgedAs(report, check::State::kWarning));
  for (const char* line :
       {"stun: server 192.0.2.2:3478, other address 192.0.2.3:3479\n",
        "stun: mapping endpoint-independent (192.0.2.2:3478 saw 192.0.2.1:40000, 192.0.2.3:3478 "
        "saw 192.0.2.1:40000, 192.0.2.3:3479 saw 192.0.2.1:40000)\n",
        "stun: filtering address-and-port-dependent (from 192.0.2.2:3478 came, from "
        "192.0.2.2:3479 lost, from 192.0.2.3:3479 lost)\n",
        "the STUN server saw 192.0.2.1:40000"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  const std::string nagios =
      check::renderNagios(judgedAs(report, check::State::kWarning), check::Options{});
  EXPECT_NE(nagios.find(", STUN NAT mapping endpoint-independent, filtering "
                        "address-and-port-dependent"),
            std::string::npos)
      << nagios;
  // --nat's findings, from the STUN server, where --nat did not run.
  EXPECT_TRUE(has(ids(report), "nat-filtering-address-and-port-dependent"));
}

TEST(StunFindings, WhyAClassIsNull) {
  const std::vector<std::string> one = ids(reportWith(masquerade(false)));
  EXPECT_TRUE(has(one, "stun-no-other-address"));
  // With no other address the filtering class is null, so no filtering finding is made either.
  EXPECT_FALSE(has(one, "nat-filtering-address-and-port-dependent"));

  StunObservations silent = masquerade(true);
  // No mapping from the primary server: the report must open with stun-no-answer, and the JSON's
  // mapped key must be null.
  silent.primary.mapped.reset();
  // Two unreadable answers, and the first fault recorded; the finding's text gives both the count
  // and that fault.
  silent.trouble.malformed = 2;
  silent.trouble.firstFault = probe::StunFault::kBadFingerprint;
  const check::Report report = reportWith(silent);
  const std::vector<check::Finding> findings = check::findingsOf(report);
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(findings.front().id, "stun-no-answer");
  EXPECT_NE(findings.front().text.find("2 no STUN message that can be read (the first: a wrong "
                                       "FINGERPRINT)"),
            std::string::npos)
      << findings.front().text;
  EXPECT_TRUE(
      json::parse(check::renderJson(judgedAs(report, check::State::kWarning)))["stun"]["mapped"]
          .is_null());

  StunObservations ignored = masquerade(true);
  // With change requests ignored, both change tests are unset, and stun-change-ignored explains
  // why the filtering is null.
  ignored.fromOtherPort.reset();
  ignored.fromOtherAddressAndPort.reset();
  ignored.trouble.changeIgnored = true;
  EXPECT_TRUE(has(ids(reportWith(ignored)), "stun-change-ignored"));
}

TEST(StunFindings, ADisagreementWithNatIsAFindingOfItsOwn) {
  check::Report report = reportWith(masquerade(true));
  check::NatObservations nat;
  nat.local = at(kInside, 41000);
  nat.primary = check::Sighting{at(kServer, 5060), at(kOutside, 41000)};
  nat.fromSame = FilterTest{at(kInside, 41001), at(kServer, 5060), true, at(kOutside, 41001)};
  // --nat saw answers come from another port and from another address and port, so its filtering
  // is endpoint-independent, while STUN's is address-and-port-dependent.
  nat.fromOtherPort = FilterTest{at(kInside, 41002), at(kServer, 5062), true, at(kOutside, 41002)};
  nat.fromOtherAddressAndPort =
      FilterTest{at(kInside, 41003), at(kOther, 5062), true, at(kOutside, 41003)};
  // judgeNat takes the address that --nat's primary sighting was made against.
  report.nat = check::judgeNat(nat, at(kServer, 5060).address);
  const std::vector<check::Finding> findings = check::findingsOf(report);
  const auto disagrees = std::find_if(findings.begin(), findings.end(), [](const auto& finding) {
    return finding.id == "stun-disagrees-with-nat";
  });
  ASSERT_NE(disagrees, findings.end());
  // The finding's text puts STUN's class first, then --nat's.
  EXPECT_NE(disagrees->text.find("filtering address-and-port-dependent against "
                                 "endpoint-independent"),
            std::string::npos)
      << disagrees->text;
  // The classes' findings once, from --nat.
  EXPECT_EQ(std::count_if(findings.begin(), findings.end(),
                          [](const auto& finding) { return finding.id == "nat-present"; }),
            1);
}

}  // namespace
