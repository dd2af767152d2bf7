/*
 * Checks how stunMappingOf and judgeStun classify a NAT from STUN sightings. Each sighting is
 * built from a single port on one outside address. The observed helper takes a port per sighting,
 * where 0 leaves an answer missing and kNotTried leaves the sighting absent. The mapping is judged
 * from the server's other address when one exists, otherwise from a second server. judgeStun fills
 * the same NAT keys --nat uses, and leaves a key null where nothing was answered.
 */
#include "check/stun/stun_result.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using check::Behaviour;
using check::StunObservations;
using check::StunSighting;
using probe::Endpoint;

constexpr std::uint32_t kInside = 0x0A4D0002;   // 10.77.0.2
constexpr std::uint32_t kOutside = 0xC0000201;  // 192.0.2.1
constexpr std::uint32_t kServer = 0xC0000202;   // 192.0.2.2
constexpr std::uint32_t kOther = 0xC0000203;    // 192.0.2.3
constexpr std::uint32_t kThird = 0xC6336401;    // 198.51.100.1

Endpoint at(std::uint32_t address, std::uint16_t port) { return Endpoint::ipv4(address, port); }

// A sighting's mapped port of the outside address; 0: no answer.
std::optional<StunSighting> seenAt(const Endpoint& to, std::uint16_t port) {
  // The sighting starts unanswered; only a non-zero port gives it a mapped endpoint.
  StunSighting sighting{to, std::nullopt};
  if (port != 0) sighting.mapped = at(kOutside, port);
  return sighting;
}

// A port value the observed helper reads as "leave this sighting out", not as a port.
constexpr std::uint16_t kNotTried = 0xFFFF;

StunObservations observed(std::uint16_t primary, std::uint16_t otherAddress,
                          std::uint16_t otherBoth, std::uint16_t second = kNotTried,
                          const Endpoint& secondServer = at(kThird, 3478)) {
  StunObservations seen;
  seen.server = at(kServer, 3478);
  seen.local = at(kInside, 40000);
  // The primary sighting is always present; passing 0 only leaves its mapping empty.
  seen.primary = *seenAt(seen.server, primary);
  if (otherAddress != kNotTried)
    seen.otherAddressPrimaryPort = seenAt(at(kOther, 3478), otherAddress);
  if (otherBoth != kNotTried) seen.otherAddressAndPort = seenAt(at(kOther, 3479), otherBoth);
  // The second server defaults to another address on the standard port, so it tests a change of
  // address.
  if (second != kNotTried) seen.second = seenAt(secondServer, second);
  return seen;
}

// The mapping is endpoint-independent when all three sightings agree. It is address-dependent when
// the other address differs but its two ports agree, and address-and-port-dependent when all
// differ. Any missing answer leaves it null. A second server at another address can only confirm
// endpoint-independent, while one at another port of the same address can only confirm
// address-and-port-dependent.
TEST(StunMapping, FromTheOtherAddressOrASecondServer) {
  struct Case {
    const char* what;
    StunObservations seen;
    std::optional<Behaviour> expected;
  };
  const std::vector<Case> cases = {
      {"the same at the other address", observed(40000, 40000, 40000),
       Behaviour::kEndpointIndependent},
      {"another at the other address, the same at its other port", observed(40000, 40001, 40001),
       Behaviour::kAddressDependent},
      {"another at each", observed(36568, 3827, 5001), Behaviour::kAddressAndPortDependent},
      {"another at the other address, its other port unanswered", observed(40000, 40001, 0),
       std::nullopt},
      {"the other address unanswered", observed(40000, 0, 40000), std::nullopt},
      {"the primary unanswered", observed(0, 40000, 40000), std::nullopt},
      // No OTHER-ADDRESS: only a second server tells.
      {"no other address, no second server", observed(40000, kNotTried, kNotTried), std::nullopt},
      {"the same at a second server's address", observed(40000, kNotTried, kNotTried, 40000),
       Behaviour::kEndpointIndependent},
      {"another at a second address: either dependent kind",
       observed(40000, kNotTried, kNotTried, 40001), std::nullopt},
      {"another at another port of the same address",
       observed(40000, kNotTried, kNotTried, 40001, at(kServer, 3479)),
       Behaviour::kAddressAndPortDependent},
      {"the same at another port of the same address: endpoint- or address-dependent",
       observed(40000, kNotTried, kNotTried, 40000, at(kServer, 3479)), std::nullopt},
      {"the second server unanswered", observed(40000, kNotTried, kNotTried, 0), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(check::stunMappingOf(c.seen), c.expected) << c.what;
}

TEST(StunJudgement, SpeaksNatsWords) {
  // Behind a masquerade keeping ports, answered only where it sent to.
  StunObservations seen = observed(40000, 40000, 40000);
  seen.fromSame =
      check::FilterTest{at(kInside, 40010), at(kServer, 3478), true, at(kOutside, 40010)};
  seen.fromOtherAddressAndPort =
      check::FilterTest{at(kInside, 40011), at(kOther, 3479), false, std::nullopt};
  seen.fromOtherPort =
      check::FilterTest{at(kInside, 40012), at(kServer, 3479), false, std::nullopt};
  seen.hairpin = check::HairpinTest{at(kInside, 40013), at(kOutside, 40000), std::nullopt};
  // Ports are preserved because every mapped port equals its local port, 40000 and 40010 alike;
  // sameAcrossServers is false with no second server.
  const check::StunResult result = check::judgeStun(seen);
  EXPECT_EQ(result.nat.present, true);
  EXPECT_EQ(result.nat.mapping, Behaviour::kEndpointIndependent);
  EXPECT_EQ(result.nat.filtering, Behaviour::kAddressAndPortDependent);
  EXPECT_EQ(result.nat.portPreserved, true);
  EXPECT_EQ(result.nat.hairpin, std::nullopt);  // not arriving is no "no"
  EXPECT_EQ(result.nat.cgnat, std::nullopt);    // no hops: not measured
  EXPECT_FALSE(result.sameAcrossServers);
}

TEST(StunJudgement, EverySightingCountsForThePort) {
  // The other address and port, and the second server, have no place in
  // --nat's tests: their ports count all the same.
  for (const StunObservations& seen :
       {observed(40000, 40000, 3827), observed(40000, kNotTried, kNotTried, 3827)}) {
    // One sighting on another port than the local one is enough to make portPreserved false.
    EXPECT_EQ(check::judgeStun(seen).nat.portPreserved, false);
  }
  // The second server saw the same mapping, so sameAcrossServers is true even though the mapping
  // class stays unsplit.
  const check::StunResult two = check::judgeStun(observed(40000, kNotTried, kNotTried, 40000));
  EXPECT_EQ(two.sameAcrossServers, true);
  EXPECT_EQ(two.nat.portPreserved, true);
}

TEST(StunJudgement, NothingAnsweredIsNothingMeasured) {
  // With the primary unanswered and nothing else tried, every key must stay null, not false.
  const check::StunResult result = check::judgeStun(observed(0, kNotTried, kNotTried));
  for (const std::optional<bool>& key :
       {result.nat.present, result.nat.portPreserved, result.nat.hairpin, result.nat.cgnat}) {
    EXPECT_FALSE(key);
  }
  EXPECT_FALSE(result.nat.mapping);
  EXPECT_FALSE(result.nat.filtering);
}

}  // namespace
