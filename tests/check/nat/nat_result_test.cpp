#include "check/nat/nat_result.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "probe/endpoint_text.h"

namespace {

using check::Behaviour;
using check::CgnatHint;
using check::FilterTest;
using check::NatObservations;
using check::Sighting;
using probe::Endpoint;
using probe::IpAddress;

constexpr std::uint32_t kInside = 0x0A4D0002;   // 10.77.0.2
constexpr std::uint32_t kOutside = 0xC0000201;  // 192.0.2.1
constexpr std::uint32_t kServer = 0xC0000202;   // 192.0.2.2
constexpr std::uint32_t kSecond = 0xC0000203;   // 192.0.2.3

Endpoint at(std::uint32_t address, std::uint16_t port) { return Endpoint::ipv4(address, port); }

// What a sighting's answer said: nothing tried, no answer, or a mapped port
// of the outside address.
struct Seen {
  enum Kind { kNotTried, kNoAnswer, kMapped } kind = kNotTried;
  std::uint16_t port = 0;
};
constexpr Seen kNotTried{};
constexpr Seen kNoAnswer{Seen::kNoAnswer, 0};
Seen mapped(std::uint16_t port) { return {Seen::kMapped, port}; }

std::optional<Sighting> sighting(const Seen& seen, const Endpoint& responder) {
  if (seen.kind == Seen::kNotTried) return std::nullopt;
  Sighting result{responder, std::nullopt};
  if (seen.kind == Seen::kMapped) result.mapped = at(kOutside, seen.port);
  return result;
}

NatObservations mappings(const Seen& primary, const Seen& otherPort, const Seen& otherAddress) {
  NatObservations seen;
  seen.local = at(kInside, 40000);
  seen.primary = sighting(primary, at(kServer, 5060));
  seen.otherPort = sighting(otherPort, at(kServer, 5062));
  seen.otherAddress = sighting(otherAddress, at(kSecond, 5060));
  return seen;
}

TEST(NatMapping, TheSameSocketTowardThreeEndpoints) {
  struct Case {
    const char* what;
    Seen primary, otherPort, otherAddress;
    std::optional<Behaviour> expected;
  };
  const std::vector<Case> cases = {
      {"one mapping everywhere", mapped(40000), mapped(40000), mapped(40000),
       Behaviour::kEndpointIndependent},
      {"another address, same mapping, no other port", mapped(40000), kNotTried, mapped(40000),
       Behaviour::kEndpointIndependent},
      {"another port, another mapping", mapped(36568), mapped(3827), mapped(5001),
       Behaviour::kAddressAndPortDependent},
      {"another port, another mapping, no second address", mapped(36568), mapped(3827), kNotTried,
       Behaviour::kAddressAndPortDependent},
      {"same for a port, another for an address", mapped(40000), mapped(40000), mapped(40001),
       Behaviour::kAddressDependent},
      // Without the second address an endpoint-independent NAT and an
      // address-dependent one look the same.
      {"same for a port, no second address", mapped(40000), mapped(40000), kNotTried, std::nullopt},
      {"another for an address, the port unanswered", mapped(40000), kNoAnswer, mapped(40001),
       std::nullopt},
      {"the primary unanswered", kNoAnswer, mapped(40000), mapped(40000), std::nullopt},
      {"nothing tried", kNotTried, kNotTried, kNotTried, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check::mappingOf(mappings(c.primary, c.otherPort, c.otherAddress)), c.expected)
        << c.what;
  }
}

// A filtering test: not tried, lost, or answered.
enum class Asked { kNotTried, kLost, kCame };

std::optional<FilterTest> filter(Asked asked, const Endpoint& answerer, std::uint16_t port) {
  if (asked == Asked::kNotTried) return std::nullopt;
  FilterTest test{at(kInside, port), answerer, asked == Asked::kCame, std::nullopt};
  if (test.answered) test.mapped = at(kOutside, port);
  return test;
}

NatObservations filters(Asked same, Asked otherPort, Asked otherAddressAndPort) {
  NatObservations seen;
  seen.local = at(kInside, 40000);
  seen.fromSame = filter(same, at(kServer, 5060), 40001);
  seen.fromOtherPort = filter(otherPort, at(kServer, 5062), 40002);
  seen.fromOtherAddressAndPort = filter(otherAddressAndPort, at(kSecond, 5062), 40003);
  return seen;
}

TEST(NatFiltering, EachAnswerAskedOfAnotherEndpoint) {
  struct Case {
    const char* what;
    Asked same, otherPort, otherAddressAndPort;
    std::optional<Behaviour> expected;
  };
  using enum Asked;
  const std::vector<Case> cases = {
      {"everything came", kCame, kCame, kCame, Behaviour::kEndpointIndependent},
      {"only the same endpoint", kCame, kLost, kLost, Behaviour::kAddressAndPortDependent},
      {"the other port, not the other address", kCame, kCame, kLost, Behaviour::kAddressDependent},
      // A datagram from a stranger came in: whatever lost the other port's
      // answer, it was no filter.
      {"the other address came, the other port lost", kCame, kLost, kCame,
       Behaviour::kEndpointIndependent},
      {"no second address, the other port lost", kCame, kLost, kNotTried,
       Behaviour::kAddressAndPortDependent},
      {"no second address, the other port came", kCame, kCame, kNotTried, std::nullopt},
      {"the control lost", kLost, kCame, kCame, std::nullopt},
      {"the control not tried", kNotTried, kLost, kLost, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check::filteringOf(filters(c.same, c.otherPort, c.otherAddressAndPort)), c.expected)
        << c.what;
  }
}

TEST(NatPorts, PreservedOnlyWhereEverySocketKeptItsPort) {
  NatObservations seen = mappings(mapped(40000), mapped(40000), kNoAnswer);
  seen.fromSame = filter(Asked::kCame, at(kServer, 5060), 40001);
  seen.fromOtherPort = filter(Asked::kLost, at(kServer, 5062), 40002);
  EXPECT_EQ(check::portPreservedOf(seen), true);

  seen.fromSame->mapped = at(kOutside, 1025);  // one socket's port moved
  EXPECT_EQ(check::portPreservedOf(seen), false);

  EXPECT_EQ(check::portPreservedOf(mappings(kNoAnswer, kNotTried, kNotTried)), std::nullopt);
}

TEST(NatJudge, PresenceHairpinAndWhatStaysUnmeasured) {
  NatObservations seen = mappings(mapped(40000), mapped(40000), mapped(40000));
  seen.hairpin = check::HairpinTest{at(kInside, 40004), at(kOutside, 40000), at(kOutside, 40004)};
  const check::NatResult behind = check::judgeNat(seen, IpAddress::fromIpv4(kServer));
  EXPECT_EQ(behind.present, true);
  EXPECT_EQ(behind.portPreserved, true);
  EXPECT_EQ(behind.mapping, Behaviour::kEndpointIndependent);
  EXPECT_EQ(behind.filtering, std::nullopt);  // no filtering test in it
  EXPECT_EQ(behind.hairpin, true);
  // No hint in the addresses, and no hops to rule a carrier's NAT out.
  EXPECT_EQ(behind.cgnat, std::nullopt);
  EXPECT_EQ(
      check::judgeNat(seen, IpAddress::fromIpv4(kServer), std::vector<std::optional<IpAddress>>{})
          .cgnat,
      false);

  // Not arriving is no "no": a NAT that keeps the inside source is dropped
  // by this host's own kernel.
  seen.hairpin->arrivedFrom.reset();
  EXPECT_EQ(check::judgeNat(seen, IpAddress::fromIpv4(kServer)).hairpin, std::nullopt);

  // The responder saw the check's own address: no NAT, whatever the port.
  NatObservations direct;
  direct.local = at(0x7F000001, 40000);
  direct.primary = Sighting{at(0x7F000001, 5060), at(0x7F000001, 40000)};
  const check::NatResult loopback = check::judgeNat(direct, IpAddress::fromIpv4(0x7F000001));
  EXPECT_EQ(loopback.present, false);
  EXPECT_EQ(loopback.cgnat, false);
  EXPECT_EQ(loopback.hairpin, std::nullopt);  // not tried
  // Without a NAT the hairpin tells of none, and the private hops of a
  // provider's core are no carrier's NAT.
  direct.hairpin =
      check::HairpinTest{at(0x7F000001, 40004), at(0x7F000001, 40000), at(0x7F000001, 40004)};
  const std::vector<std::optional<IpAddress>> core = {IpAddress::fromIpv4(0x0A4D0001),
                                                      IpAddress::fromIpv4(0x0A630001)};
  const check::NatResult plain = check::judgeNat(direct, IpAddress::fromIpv4(kServer), core);
  EXPECT_EQ(plain.hairpin, std::nullopt);
  EXPECT_EQ(plain.cgnat, false);
  EXPECT_TRUE(plain.cgnatHints.empty());

  // No answer at all: nothing is claimed.
  const check::NatResult silent =
      check::judgeNat(mappings(kNoAnswer, kNotTried, kNotTried), IpAddress::fromIpv4(kServer));
  EXPECT_EQ(silent.present, std::nullopt);
  EXPECT_EQ(silent.portPreserved, std::nullopt);
  EXPECT_EQ(silent.mapping, std::nullopt);
  EXPECT_EQ(silent.cgnat, std::nullopt);
}

TEST(NatAddresses, SharedAndPrivateRanges) {
  struct Case {
    std::uint32_t address;
    bool shared;
    bool isPrivate;
  };
  const std::vector<Case> cases = {
      {0x64400000, true, false},   // 100.64.0.0
      {0x647FFFFF, true, false},   // 100.127.255.255
      {0x643FFFFF, false, false},  // 100.63.255.255
      {0x64800000, false, false},  // 100.128.0.0
      {0x0A000001, false, true},   // 10.0.0.1
      {0xAC100001, false, true},   // 172.16.0.1
      {0xAC1FFFFF, false, true},   // 172.31.255.255
      {0xAC200000, false, false},  // 172.32.0.0
      {0xC0A80101, false, true},   // 192.168.1.1
      {0xC0000201, false, false},  // 192.0.2.1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check::isSharedAddress(IpAddress::fromIpv4(c.address)), c.shared) << c.address;
    EXPECT_EQ(check::isPrivateAddress(IpAddress::fromIpv4(c.address)), c.isPrivate) << c.address;
  }
  std::array<std::uint8_t, 16> ula{0xfd, 0x77};
  EXPECT_TRUE(check::isPrivateAddress(IpAddress::fromIpv6(ula)));
  std::array<std::uint8_t, 16> documentation{0x20, 0x01, 0x0d, 0xb8};
  EXPECT_FALSE(check::isPrivateAddress(IpAddress::fromIpv6(documentation)));
}

TEST(NatCgnat, HintsFromTheAddressesSeen) {
  struct Case {
    const char* what;
    std::uint32_t local;
    std::uint32_t mapped;
    std::uint32_t server;
    std::vector<CgnatHint::Kind> expected;
  };
  using enum CgnatHint::Kind;
  const std::vector<Case> cases = {
      {"a home router", kInside, kOutside, kServer, {}},
      {"the check inside a carrier's NAT", 0x64400007, kOutside, kServer, {kOwnAddressShared}},
      {"mapped into the shared space", kInside, 0x64400001, kServer, {kMappedAddressShared}},
      {"mapped to a private address", 0xC0A80102, 0x0A000001, kServer, {kMappedAddressPrivate}},
      // A server on the same private network: the path is all inside.
      {"a private server", 0xC0A80102, 0x0A000001, 0x0A000009, {}},
      {"no NAT on a private network", kInside, kInside, 0x0A4D0009, {}},
  };
  for (const Case& c : cases) {
    NatObservations seen;
    seen.local = at(c.local, 40000);
    seen.primary = Sighting{at(c.server, 5060), at(c.mapped, 40000)};
    std::vector<CgnatHint::Kind> kinds;
    for (const CgnatHint& hint : check::cgnatHintsOf(seen, IpAddress::fromIpv4(c.server))) {
      kinds.push_back(hint.kind);
    }
    EXPECT_EQ(kinds, c.expected) << c.what;
    // Without the hops a NAT with no hint leaves the carrier's NAT open.
    const std::optional<bool> withoutHops = c.expected.empty() && c.local != c.mapped
                                                ? std::nullopt
                                                : std::optional(!c.expected.empty());
    EXPECT_EQ(check::judgeNat(seen, IpAddress::fromIpv4(c.server)).cgnat, withoutHops) << c.what;
  }
}

TEST(NatCgnat, HintsFromTheHopsOfATrace) {
  const auto v4 = [](std::uint32_t address) {
    return std::optional<IpAddress>(IpAddress::fromIpv4(address));
  };
  const std::vector<std::optional<IpAddress>> hops = {
      v4(0x0A4D0001),  // 10.77.0.1, the home router: private, as it should be
      v4(0x64400001),  // 100.64.0.1, the carrier's NAT
      std::nullopt,    // a silent hop
      v4(0xC0A80001),  // 192.168.0.1, private past the first router
      v4(kServer),     // the server itself
  };
  const std::vector<CgnatHint> hints = check::cgnatHintsOfHops(hops, IpAddress::fromIpv4(kServer));
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(hints[0].kind, CgnatHint::Kind::kHopShared);
  EXPECT_EQ(hints[0].ttl, 2);
  EXPECT_EQ(hints[1].kind, CgnatHint::Kind::kHopPrivate);
  EXPECT_EQ(hints[1].ttl, 4);
  // Toward a private server every hop is inside, and says nothing.
  EXPECT_TRUE(check::cgnatHintsOfHops(hops, IpAddress::fromIpv4(0x0A000009)).empty());

  // A trace's hints make it likely where the addresses alone did not.
  NatObservations seen = mappings(mapped(40000), kNotTried, kNotTried);
  EXPECT_EQ(check::judgeNat(seen, IpAddress::fromIpv4(kServer)).cgnat, std::nullopt);
  EXPECT_EQ(check::judgeNat(seen, IpAddress::fromIpv4(kServer), hops).cgnat, true);
}

// A host whose route toward each address takes another of its own: the
// sources differ as its addresses do, which is no mapping of a NAT's.
TEST(NatMapping, SightingsFromTwoLocalAddressesCompareEachToItsOwn) {
  constexpr std::uint32_t kInsideSecond = 0x0A4D0003;  // 10.77.0.3
  NatObservations seen;
  seen.local = at(kInside, 40000);
  seen.primary = Sighting{at(kServer, 5060), at(kInside, 40000)};
  seen.otherPort = Sighting{at(kServer, 5062), at(kInside, 40000)};
  seen.otherAddress =
      Sighting{at(kSecond, 5060), at(kInsideSecond, 40000), IpAddress::fromIpv4(kInsideSecond)};
  EXPECT_EQ(check::mappingOf(seen), Behaviour::kEndpointIndependent);
  // A NAT that maps both to one endpoint: the same mapping.
  seen.primary->mapped = seen.otherPort->mapped = seen.otherAddress->mapped = at(kOutside, 40000);
  EXPECT_EQ(check::mappingOf(seen), Behaviour::kEndpointIndependent);
  // Translated to different ones from different sources: nothing to tell.
  seen.otherAddress->mapped = at(kOutside, 40001);
  EXPECT_EQ(check::mappingOf(seen), std::nullopt);
  // From the same source it is the NAT's.
  seen.otherAddress->local.reset();
  EXPECT_EQ(check::mappingOf(seen), Behaviour::kAddressDependent);
}

// An answer that came from another endpoint than it says sent it is the
// responder's word: no filtering is read from any of them.
TEST(NatFiltering, AContradictedAnswerMeasuresNothing) {
  for (std::optional<FilterTest> NatObservations::*test :
       {&NatObservations::fromSame, &NatObservations::fromOtherPort,
        &NatObservations::fromOtherAddressAndPort}) {
    NatObservations seen = filters(Asked::kCame, Asked::kCame, Asked::kCame);
    ASSERT_EQ(check::filteringOf(seen), Behaviour::kEndpointIndependent);
    (seen.*test)->answered = false;
    (seen.*test)->contradicted = true;
    EXPECT_EQ(check::filteringOf(seen), std::nullopt);
  }
}

// Where the check sends what an answer named: the server's family, unicast,
// and a port the responder answers from at all.
TEST(NatAnswers, TheCheckAsksOnlyWhereItMay) {
  const Endpoint server = at(kServer, 5060);
  std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  const std::pair<Endpoint, bool> cases[] = {
      {at(kSecond, 5060), true},
      {at(0xC00002C8, 5060), true},   // 192.0.2.200: unicast, once
      {at(0xE0000001, 5060), false},  // 224.0.0.1
      {at(0xFFFFFFFF, 5060), false},
      {at(0, 5060), false},
      {at(kSecond, 0), false},
      {at(kSecond, 1900), false},   // SSDP
      {at(kSecond, 11211), false},  // memcached
      {Endpoint{IpAddress::fromIpv6(v6), 5060}, false},
  };
  for (const auto& [named, allowed] : cases) {
    EXPECT_EQ(check::mayAsk(named, server), allowed) << probe::toText(named);
  }
}

}  // namespace
