#pragma once
// What the STUN tests saw, and the pure rules that name the NAT from it in
// --nat's words. A server that gives OTHER-ADDRESS (RFC 5780) answers the
// behaviour tests: mapping from its other address (section 4.3), filtering
// from CHANGE-REQUEST (section 4.4); hairpinning is a request to the check's
// own mapped endpoint, as --nat's. Without OTHER-ADDRESS only a second
// server tells the mapping, from the same socket.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check/nat/nat_result.h"
#include "probe/ip_address.h"
#include "probe/stun_format.h"

namespace check {

// One Binding request from the mapping socket: where to, and the mapped
// endpoint its answer gave (empty: none came that counts).
struct StunSighting {
  probe::Endpoint to;
  std::optional<probe::Endpoint> mapped;
};

// What came that did not count: each of these is dropped, never read as
// the network's doing.
struct StunTrouble {
  int malformed = 0;  // datagrams that are no STUN message we can read
  probe::StunFault firstFault = probe::StunFault::kNone;
  int strangers = 0;          // from an address or port no request of ours was sent to
  int foreignIds = 0;         // STUN, with a transaction id that is not ours
  int unknownAttributes = 0;  // answers with comprehension-required attributes we do not know
  int unmapped = 0;           // success answers without a mapped address
  int errorAnswers = 0;
  std::optional<int> errorCode;  // the first error answer's ERROR-CODE
  // A CHANGE-REQUEST answered from the endpoint it was sent to: the server
  // does not change, so filtering cannot be told from it.
  bool changeIgnored = false;
  bool refused = false;  // ICMP port unreachable: no server on that port
};

struct StunObservations {
  probe::Endpoint server;                       // the endpoint asked, as resolved
  probe::Endpoint local;                        // the mapping socket's own address and port
  std::optional<probe::Endpoint> otherAddress;  // from the first answer
  StunSighting primary;
  // RFC 5780's mapping tests II (the other address, the primary port) and
  // III (the other address and port), from the mapping socket.
  std::optional<StunSighting> otherAddressPrimaryPort;
  std::optional<StunSighting> otherAddressAndPort;
  // Its filtering tests I (no change), II (address and port changed) and
  // III (port changed), each from a fresh socket; --nat's FilterTest, with
  // the endpoint the answer must come from.
  std::optional<FilterTest> fromSame;
  std::optional<FilterTest> fromOtherAddressAndPort;
  std::optional<FilterTest> fromOtherPort;
  std::optional<HairpinTest> hairpin;
  // --stun given twice: the second server, asked from the mapping socket.
  std::optional<StunSighting> second;
  StunTrouble trouble;
};

// The classes, each empty where not measured; nat holds --nat's keys
// (present, port_preserved, mapping, filtering, hairpin, cgnat).
struct StunResult {
  StunObservations seen;
  NatResult nat;
  // The second server saw the mapping the first did; empty without one, or
  // without an answer from both.
  std::optional<bool> sameAcrossServers;
};

// Mapping from tests I to III: the other address seeing what the primary
// saw is endpoint-independent; else the other port of that address seeing
// the same as it is address-dependent, another one address-and-port-
// dependent. Without them, the two servers: the same mapping at two
// addresses is endpoint-independent, another one at the same address and
// another port address-and-port-dependent; another one at another address
// could be either dependent kind, and is left empty.
std::optional<Behaviour> stunMappingOf(const StunObservations& seen);

// All of it; hops, when a trace ran, add their hints of a carrier's NAT, as
// to --nat's.
StunResult judgeStun(const StunObservations& seen,
                     std::optional<std::span<const std::optional<probe::IpAddress>>> hops = {});

}  // namespace check
