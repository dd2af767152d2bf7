#pragma once
// What the NAT tests saw, and the pure rules that name the NAT's behaviour
// from it (RFC 4787: mapping in section 4.1, filtering in section 5,
// hairpinning in section 6), with the hints of a carrier-grade NAT.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "probe/ip_address.h"

namespace check {

// RFC 4787's three kinds, for mapping and filtering alike.
enum class Behaviour { kEndpointIndependent, kAddressDependent, kAddressAndPortDependent };

// One answer to the mapping socket: which of the responder's endpoints it
// asked, and the source that endpoint saw (empty: no answer came). The
// local address is the one the route toward that endpoint takes: a host
// with several addresses may send from another toward each.
struct Sighting {
  probe::Endpoint responder;
  std::optional<probe::Endpoint> mapped;
  std::optional<probe::IpAddress> local = std::nullopt;  // empty: the mapping socket's own
};

// One filtering test, on a socket of its own: it sent to the primary
// endpoint and asked for the answer from `answerer`.
struct FilterTest {
  probe::Endpoint local;     // the test socket's own address and port
  probe::Endpoint answerer;  // the responder's endpoint asked to answer
  // An answer came from the endpoint asked, by its source address and port.
  bool answered = false;
  std::optional<probe::Endpoint> mapped;  // the source the responder saw, when it answered
  // An answer said the endpoint asked sent it and came from another: the
  // responder's word, not the NAT's doing.
  bool contradicted = false;
};

// A second socket sent to the mapping socket's mapped endpoint.
struct HairpinTest {
  probe::Endpoint local;  // the second socket's own address and port
  probe::Endpoint to;     // the mapping socket's mapped endpoint
  // Who the mapping socket got it from; empty: it did not arrive.
  std::optional<probe::Endpoint> arrivedFrom;
};

// Each test empty where it was not tried: the endpoint it needs is not
// served (no --alternate on the responder) or nothing is known to test with.
struct NatObservations {
  probe::Endpoint local;  // the mapping socket's own source address and port
  std::optional<Sighting> primary;
  std::optional<Sighting> otherPort;     // the primary address, the alternate port
  std::optional<Sighting> otherAddress;  // the alternate address, the primary port
  std::optional<FilterTest> fromSame;    // the control: the endpoint the request reached
  std::optional<FilterTest> fromOtherPort;
  std::optional<FilterTest> fromOtherAddressAndPort;
  std::optional<HairpinTest> hairpin;
};

struct CgnatHint {
  enum class Kind {
    kOwnAddressShared,      // the check's own address is in 100.64.0.0/10
    kMappedAddressShared,   // the responder saw an address in 100.64.0.0/10
    kMappedAddressPrivate,  // a NAT mapped to a private address: another NAT ahead
    kHopShared,             // a router on the way in 100.64.0.0/10
    kHopPrivate,            // a private router past the first one
  };
  Kind kind = Kind::kOwnAddressShared;
  probe::IpAddress address;
  int ttl = 0;  // the hop's, for the hop kinds
};

// The names the NAT gets from what it did; each empty where it was not
// measured.
struct NatResult {
  NatObservations seen;
  std::optional<bool> present;
  std::optional<Behaviour> mapping;
  std::optional<Behaviour> filtering;
  std::optional<bool> portPreserved;
  std::optional<bool> hairpin;
  std::optional<bool> cgnat;
  std::vector<CgnatHint> cgnatHints;
};

// RFC 6598's shared address space, 100.64.0.0/10, which carriers number
// the inside of their NATs with.
bool isSharedAddress(const probe::IpAddress& address);
// RFC 1918's IPv4 ranges and IPv6's unique local fc00::/7.
bool isPrivateAddress(const probe::IpAddress& address);

// Mapping: the same socket's mapped endpoint as the primary endpoint, the
// other port and the other address saw it; two sightings from different
// local addresses are alike only when both kept their sources or saw one
// mapping, and otherwise tell nothing. Another port seeing another
// mapping is address-and-port-dependent; another address seeing the same
// one is endpoint-independent; another address seeing another one while
// another port saw the same is address-dependent. Empty where what would
// tell them apart is missing.
std::optional<Behaviour> mappingOf(const NatObservations& seen);

// Filtering: nothing is measured unless the control (the answer from the
// endpoint the request reached) came, nor when an answer contradicted
// where it came from. An answer from the other address and
// port is endpoint-independent; none from the other port is
// address-and-port-dependent; one from the other port but none from the
// other address and port is address-dependent.
std::optional<Behaviour> filteringOf(const NatObservations& seen);

// Every mapping seen kept its socket's port; false when any did not.
std::optional<bool> portPreservedOf(const NatObservations& seen);

// The hints the addresses give: the check's own address, and the mapped one
// when a NAT is there (a private one then means another NAT ahead of it). A
// server that is itself private or shared says the path is all inside, so
// its mapped address hints nothing.
std::vector<CgnatHint> cgnatHintsOf(const NatObservations& seen, const probe::IpAddress& server);

// The hints a route trace gives: hops[i] answered for TTL i + 1 (empty: no
// answer). A hop in 100.64.0.0/10, or a private one past the first router
// (the home router's own address is private), short of the server itself;
// nothing when the server is private or shared.
std::vector<CgnatHint> cgnatHintsOfHops(std::span<const std::optional<probe::IpAddress>> hops,
                                        const probe::IpAddress& server);

// All of it; hops, when a trace ran, add their hints. With no NAT there is
// no carrier's NAT and no hairpin to tell of; with a NAT and no hint the
// carrier's NAT is ruled out only by a trace's hops (a second NAT mapping to
// a public address shows in neither address). A hairpinned datagram that
// did not arrive tells nothing: a NAT that keeps the sender's inside address
// delivers it to this host, whose kernel drops a datagram from its own
// address, so hairpin is true or empty.
NatResult judgeNat(const NatObservations& seen, const probe::IpAddress& server,
                   std::optional<std::span<const std::optional<probe::IpAddress>>> hops = {});

// Whether the check sends a request to an endpoint an answer named: a
// unicast address of the server's family, at a port other than 0 and than
// those the responder never answers (a lying responder could aim the check
// at a third party's service or at a group).
bool mayAsk(const probe::Endpoint& named, const probe::Endpoint& server);

std::string_view behaviourName(Behaviour behaviour);

}  // namespace check
