/*
 * Pure rules that turn StunObservations into a StunResult. judgeStun copies the sightings and
 * tests that --nat also has into NatObservations and runs judgeNat on them. It then replaces the
 * mapping with stunMappingOf's, folds the remaining sightings into port preservation, and sets
 * sameAcrossServers.
 */
#include "check/stun/stun_result.h"

namespace check {

namespace {

// Whether two sightings from the mapping socket saw the same mapping; empty
// when either has no answer.
std::optional<bool> sameMapping(const std::optional<StunSighting>& a,
                                const std::optional<StunSighting>& b) {
  if (!a || !b || !a->mapped || !b->mapped) return std::nullopt;
  // Compares the mapped endpoints as whole endpoints, address and port.
  return *a->mapped == *b->mapped;
}

std::optional<Behaviour> acrossServers(const StunObservations& seen) {
  const std::optional<bool> same = sameMapping(seen.primary, seen.second);
  if (!same) return std::nullopt;
  // seen.second has a value here, because sameMapping returns empty without it.
  const bool sameAddress = seen.primary.to.address == seen.second->to.address;
  // The same mapping at two server addresses is endpoint-independent. A different one at the same
  // address, and therefore another port, is address-and-port-dependent. Any other case is left
  // empty.
  if (*same && !sameAddress) return Behaviour::kEndpointIndependent;
  if (!*same && sameAddress) return Behaviour::kAddressAndPortDependent;
  return std::nullopt;
}

}  // namespace

std::optional<Behaviour> stunMappingOf(const StunObservations& seen) {
  const std::optional<bool> otherAddress = sameMapping(seen.primary, seen.otherAddressPrimaryPort);
  if (otherAddress == true) return Behaviour::kEndpointIndependent;
  if (otherAddress == false) {
    const std::optional<bool> otherPort =
        sameMapping(seen.otherAddressPrimaryPort, seen.otherAddressAndPort);
    // Empty where test III was not sent or got no mapping.
    if (otherPort) {
      return *otherPort ? Behaviour::kAddressDependent : Behaviour::kAddressAndPortDependent;
    }
    return std::nullopt;
  }
  return acrossServers(seen);
}

StunResult judgeStun(const StunObservations& seen,
                     std::optional<std::span<const std::optional<probe::IpAddress>>> hops) {
  NatObservations asNat;
  asNat.local = seen.local;
  asNat.primary = Sighting{seen.primary.to, seen.primary.mapped};
  if (seen.otherAddressPrimaryPort) {
    asNat.otherAddress =
        Sighting{seen.otherAddressPrimaryPort->to, seen.otherAddressPrimaryPort->mapped};
  }
  asNat.fromSame = seen.fromSame;
  asNat.fromOtherPort = seen.fromOtherPort;
  asNat.fromOtherAddressAndPort = seen.fromOtherAddressAndPort;
  asNat.hairpin = seen.hairpin;

  StunResult result;
  result.seen = seen;
  // The mapping judgeNat derives is overwritten, since the test III and second-server sightings
  // never reach it.
  result.nat = judgeNat(asNat, seen.server.address, hops);
  result.nat.mapping = stunMappingOf(seen);
  // The sightings --nat has no place for keep or change the port too.
  for (const std::optional<StunSighting>* sighting : {&seen.otherAddressAndPort, &seen.second}) {
    if (*sighting && (*sighting)->mapped) {
      // value_or(true) lets the first sighting decide when judgeNat left this empty; a false stays
      // false. For example, with local port 50000, a test III mapping at 50000 keeps true, and a
      // second server seeing 61000 makes it false.
      result.nat.portPreserved =
          result.nat.portPreserved.value_or(true) && (*sighting)->mapped->port == seen.local.port;
    }
  }
  result.sameAcrossServers = sameMapping(seen.primary, seen.second);
  return result;
}

}  // namespace check
