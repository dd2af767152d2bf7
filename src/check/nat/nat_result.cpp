/*
 * Derives a NatResult from the raw observations with pure functions. judgeNat copies the
 * observations and sets presence from the primary sighting. It then calls mappingOf, filteringOf
 * and portPreservedOf, and gathers carrier-grade NAT hints from the addresses and, when a trace
 * ran, from the hops. Each verdict stays empty where the tests that would decide it were missing
 * or contradicted. The address classifiers feed both hint functions, and mayAsk limits which
 * endpoints named in an answer the check will send to.
 */
#include "check/nat/nat_result.h"

#include "probe/source_ports.h"

namespace check {

namespace {

// Whether two sightings of the same socket saw the same mapping; empty when
// either was not answered.
std::optional<bool> sameMapping(const NatObservations& seen, const std::optional<Sighting>& a,
                                const std::optional<Sighting>& b) {
  if (!a || !b || !a->mapped || !b->mapped) return std::nullopt;
  const probe::IpAddress fromA = a->local.value_or(seen.local.address);
  const probe::IpAddress fromB = b->local.value_or(seen.local.address);
  // Same source address, or the same mapped endpoint whatever the source: a plain comparison
  // decides.
  if (fromA == fromB || *a->mapped == *b->mapped) return *a->mapped == *b->mapped;
  // Different sources: each kept as it was is no mapping at all.
  const bool keptA = *a->mapped == probe::Endpoint{fromA, seen.local.port};
  const bool keptB = *b->mapped == probe::Endpoint{fromB, seen.local.port};
  if (keptA && keptB) return true;
  return std::nullopt;
}

bool answered(const std::optional<FilterTest>& test) { return test && test->answered; }
bool contradicted(const std::optional<FilterTest>& test) { return test && test->contradicted; }
bool unanswered(const std::optional<FilterTest>& test) { return test && !test->answered; }

bool inside(const probe::IpAddress& address) {
  return isPrivateAddress(address) || isSharedAddress(address);
}

}  // namespace

bool isSharedAddress(const probe::IpAddress& address) {
  return address.isIpv4() && (address.ipv4() & 0xFFC00000u) == 0x64400000u;
}

bool isPrivateAddress(const probe::IpAddress& address) {
  // For IPv6 only the first byte is checked, against the top seven bits of fc00::/7.
  if (!address.isIpv4()) return (address.bytes[0] & 0xFE) == 0xFC;
  const std::uint32_t v4 = address.ipv4();
  return (v4 & 0xFF000000u) == 0x0A000000u || (v4 & 0xFFF00000u) == 0xAC100000u ||
         (v4 & 0xFFFF0000u) == 0xC0A80000u;
}

std::optional<Behaviour> mappingOf(const NatObservations& seen) {
  const std::optional<bool> samePort = sameMapping(seen, seen.primary, seen.otherPort);
  const std::optional<bool> sameAddress = sameMapping(seen, seen.primary, seen.otherAddress);
  // Order matters: a differing other-port mapping wins even when the other address saw the same
  // one, and a false sameAddress with an empty samePort gives nothing.
  if (samePort == false) return Behaviour::kAddressAndPortDependent;
  if (sameAddress == true) return Behaviour::kEndpointIndependent;
  if (sameAddress == false && samePort == true) return Behaviour::kAddressDependent;
  return std::nullopt;
}

std::optional<Behaviour> filteringOf(const NatObservations& seen) {
  if (!answered(seen.fromSame)) return std::nullopt;
  if (contradicted(seen.fromSame) || contradicted(seen.fromOtherPort) ||
      contradicted(seen.fromOtherAddressAndPort)) {
    return std::nullopt;
  }
  // An answer from the other address and port decides alone; after that, a lost other-port answer
  // decides before the address-dependent case, which needs both tests tried.
  if (answered(seen.fromOtherAddressAndPort)) return Behaviour::kEndpointIndependent;
  if (unanswered(seen.fromOtherPort)) return Behaviour::kAddressAndPortDependent;
  if (answered(seen.fromOtherPort) && unanswered(seen.fromOtherAddressAndPort)) {
    return Behaviour::kAddressDependent;
  }
  return std::nullopt;
}

std::optional<bool> portPreservedOf(const NatObservations& seen) {
  std::optional<bool> preserved;
  auto take = [&preserved](const probe::Endpoint& local,
                           const std::optional<probe::Endpoint>& mapped) {
    if (!mapped) return;
    // The first mapped endpoint seeds true through value_or, and a mismatch latches false: local
    // port 5060 seen as 5060 and then 40000 gives false. With no mapped endpoint at all the result
    // stays empty.
    preserved = preserved.value_or(true) && mapped->port == local.port;
  };
  for (const std::optional<Sighting>* sighting :
       {&seen.primary, &seen.otherPort, &seen.otherAddress}) {
    // Sightings are compared with the mapping socket's port, and filter tests with their own
    // socket's port.
    if (*sighting) take(seen.local, (*sighting)->mapped);
  }
  for (const std::optional<FilterTest>* test :
       {&seen.fromSame, &seen.fromOtherPort, &seen.fromOtherAddressAndPort}) {
    if (*test) take((*test)->local, (*test)->mapped);
  }
  return preserved;
}

std::vector<CgnatHint> cgnatHintsOf(const NatObservations& seen, const probe::IpAddress& server) {
  std::vector<CgnatHint> hints;
  if (isSharedAddress(seen.local.address)) {
    hints.push_back({CgnatHint::Kind::kOwnAddressShared, seen.local.address, 0});
  }
  // Mapped-address hints need a mapped endpoint, a server outside private and shared space, and a
  // mapped address other than the local one.
  if (!seen.primary || !seen.primary->mapped || inside(server)) return hints;
  const probe::IpAddress& mapped = seen.primary->mapped->address;
  if (mapped == seen.local.address) return hints;
  if (isSharedAddress(mapped)) hints.push_back({CgnatHint::Kind::kMappedAddressShared, mapped, 0});
  if (isPrivateAddress(mapped))
    hints.push_back({CgnatHint::Kind::kMappedAddressPrivate, mapped, 0});
  return hints;
}

std::vector<CgnatHint> cgnatHintsOfHops(std::span<const std::optional<probe::IpAddress>> hops,
                                        const probe::IpAddress& server) {
  std::vector<CgnatHint> hints;
  if (inside(server)) return hints;
  for (std::size_t i = 0; i < hops.size(); ++i) {
    // Silent hops are skipped, and so is the server answering at its own TTL.
    if (!hops[i] || *hops[i] == server) continue;
    const int ttl = static_cast<int>(i) + 1;
    if (isSharedAddress(*hops[i])) {
      hints.push_back({CgnatHint::Kind::kHopShared, *hops[i], ttl});
    } else if (ttl > 1 && isPrivateAddress(*hops[i])) {
      hints.push_back({CgnatHint::Kind::kHopPrivate, *hops[i], ttl});
    }
  }
  return hints;
}

NatResult judgeNat(const NatObservations& seen, const probe::IpAddress& server,
                   std::optional<std::span<const std::optional<probe::IpAddress>>> hops) {
  NatResult result;
  result.seen = seen;
  const bool mappedKnown = seen.primary && seen.primary->mapped;
  // present stays empty when the primary mapping is unknown.
  if (mappedKnown) result.present = seen.primary->mapped->address != seen.local.address;
  result.mapping = mappingOf(seen);
  result.filtering = filteringOf(seen);
  result.portPreserved = portPreservedOf(seen);
  if (result.present == true && seen.hairpin && seen.hairpin->arrivedFrom) result.hairpin = true;
  if (result.present == false) {
    // The responder saw the check's own address: no NAT, so no carrier's
    // either, whatever the hops' addresses.
    result.cgnat = false;
    return result;
  }
  result.cgnatHints = cgnatHintsOf(seen, server);
  if (hops) {
    const std::vector<CgnatHint> hopHints = cgnatHintsOfHops(*hops, server);
    result.cgnatHints.insert(result.cgnatHints.end(), hopHints.begin(), hopHints.end());
  }
  // Any hint makes cgnat true; no hint sets it false only when both the mapping and a trace are
  // known, and leaves it empty otherwise.
  if (!result.cgnatHints.empty()) {
    result.cgnat = true;
  } else if (mappedKnown && hops) {
    result.cgnat = false;
  }
  return result;
}

bool mayAsk(const probe::Endpoint& named, const probe::Endpoint& server) {
  return named.family() == server.family() && !named.address.isMulticastOrBroadcast() &&
         !named.address.isUnspecified() && named.port != 0 &&
         !probe::isRefusedSourcePort(named.port);
}

std::string_view behaviourName(Behaviour behaviour) {
  switch (behaviour) {
    case Behaviour::kEndpointIndependent:
      return "endpoint-independent";
    case Behaviour::kAddressDependent:
      return "address-dependent";
    case Behaviour::kAddressAndPortDependent:
      return "address-and-port-dependent";
  }
  // Reached only for a value outside the three enumerators, such as one cast from an integer.
  return "";
}

}  // namespace check
