#include "check/nat/nat_findings.h"

#include "check/lifetime/lifetime_findings.h"
#include "probe/endpoint_text.h"

namespace check {

namespace {

// The advice the mapping findings share.
constexpr const char* kMediaAdvice =
    "phones need symmetric RTP (media sent and received on one port) and the provider must send "
    "media to the source it sees (latching) or relay it; STUN's answer does not hold behind "
    "such a NAT";

// How often to send keep-alives: from the lifetime measured, when it was.
std::string keepAliveText(const std::optional<BindingLifetime>& lifetime) {
  if (lifetime && lifetime->atLeastS > 0) {
    return "at most every " + keepAliveSeconds(*lifetime) + " s, half the lifetime measured";
  }
  return "every 15 to 30 s";
}

void natFindings(const NatResult& nat, const std::optional<BindingLifetime>& lifetime,
                 std::vector<Finding>& findings) {
  const NatObservations& seen = nat.seen;
  if (!seen.primary || !seen.primary->mapped) {
    findings.push_back({"nat-unknown", Severity::kWarning,
                        "the responder answered no NAT behaviour request (not a probe "
                        "responder, an older one, or the requests are dropped on the way): the "
                        "NAT's behaviour is unknown",
                        ""});
    return;
  }
  const probe::Endpoint& mapped = *seen.primary->mapped;
  if (nat.present == true) {
    findings.push_back(
        {"nat-present", Severity::kInfo,
         "a NAT is on the way: the responder saw " + probe::toText(mapped) + " for the check's " +
             probe::toText(seen.local) +
             "; a phone's own address in Via, Contact and SDP is not where answers can reach it",
         "the provider should answer to the source it sees (rport) and latch media, or the phone "
         "learn its outside address; keep the mapping open with keep-alives"});
  }
  if (nat.portPreserved == false) {
    findings.push_back({"nat-port-changed", Severity::kInfo,
                        "the NAT changes the sockets' ports (" + probe::toText(seen.local) +
                            " became " + probe::toText(mapped) +
                            "): a port a phone writes into its messages is not the one the "
                            "outside sees",
                        "the provider must use the source port it sees (rport, RFC 3581) for "
                        "signalling and media alike"});
  }
  if (nat.mapping == Behaviour::kAddressAndPortDependent ||
      nat.mapping == Behaviour::kAddressDependent) {
    const bool byPort = nat.mapping == Behaviour::kAddressAndPortDependent;
    findings.push_back(
        {byPort ? "nat-mapping-address-and-port-dependent" : "nat-mapping-address-dependent",
         Severity::kWarning,
         std::string("the NAT gives each destination ") +
             (byPort ? "address and port" : "address") +
             " a mapping of its own (a \"symmetric\" NAT): the provider's media "
             "server sees another port than the SIP server did, so the port a "
             "phone signals for its media is wrong: one-way or no audio",
         kMediaAdvice});
  }
  if (nat.filtering == Behaviour::kAddressAndPortDependent) {
    // With one mapping for every destination (most home routers), symmetric
    // RTP and keep-alives handle it and calls work: no warning. With a
    // mapping per destination, or one not measured, they may not.
    const bool harmless = nat.mapping == Behaviour::kEndpointIndependent;
    findings.push_back({"nat-filtering-address-and-port-dependent",
                        harmless ? Severity::kInfo : Severity::kWarning,
                        std::string("the NAT lets in only what comes from the exact address and "
                                    "port a socket sent to: media or requests from another port "
                                    "or server of the provider are dropped until the phone has "
                                    "sent there, and an incoming call is lost once the SIP "
                                    "mapping has expired") +
                            (harmless ? "; with one mapping for every destination, as most home "
                                        "routers have, phones that do the below get their calls"
                                      : ""),
                        "phones must send media first (symmetric RTP) and keep the SIP mapping "
                        "open with keep-alives (a CRLF or OPTIONS " +
                            keepAliveText(lifetime) +
                            ", or registering over TCP); a provider that relays media avoids "
                            "the rest"});
  } else if (nat.filtering == Behaviour::kAddressDependent) {
    findings.push_back({"nat-filtering-address-dependent", Severity::kInfo,
                        "the NAT lets in only what comes from addresses a socket sent to: "
                        "another port of the same server passes, another server does not, so "
                        "media from a media server the phone has not sent to is dropped",
                        "phones should send media first (symmetric RTP), or the provider send "
                        "media from the address its signalling uses"});
  }
  if (seen.fromSame && !seen.fromSame->answered) {
    findings.push_back({"nat-filtering-unknown", Severity::kInfo,
                        "the filtering tests' control (an answer from the endpoint the request "
                        "reached) was lost: the filtering is unknown",
                        "run the check again"});
  }
  if (!seen.otherAddress && !seen.fromOtherAddressAndPort) {
    findings.push_back({"nat-no-alternate", Severity::kInfo,
                        "the responder serves no second address: what depends on the "
                        "responder's address was not measured",
                        "start the responder with --alternate ADDR, a second address of its "
                        "host"});
  }
  if (nat.present == true && nat.hairpin == false) {
    findings.push_back({"nat-no-hairpin", Severity::kInfo,
                        "a datagram from a second socket to the check's outside address " +
                            probe::toText(mapped) +
                            " did not come back in (no hairpinning): two phones behind this NAT "
                            "cannot send media to each other's outside addresses",
                        "have the provider relay media between phones of one site, or turn on "
                        "the router's NAT loopback (hairpinning)"});
  }
  if (nat.present == true && nat.hairpin == true && seen.hairpin->arrivedFrom &&
      seen.hairpin->arrivedFrom->address == seen.hairpin->local.address) {
    findings.push_back({"nat-hairpin-inside-source", Severity::kInfo,
                        "the hairpinned datagram came in from the sender's inside address " +
                            probe::toText(*seen.hairpin->arrivedFrom) +
                            ", not from the NAT's outside one: a phone that answers it sends past "
                            "the NAT",
                        ""});
  }
  if (nat.cgnat == true) {
    std::string hints;
    for (const CgnatHint& hint : nat.cgnatHints) {
      hints += (hints.empty() ? "" : "; ") + cgnatHintText(hint);
    }
    findings.push_back({"cgnat", Severity::kWarning,
                        "a carrier-grade NAT (or a second NAT) is likely on the way (" + hints +
                            "): the outside address is shared, nothing can be forwarded to a "
                            "phone, and the carrier's mappings may expire early",
                        "keep-alives every 15 to 30 s, or SIP over TCP or TLS; a provider that "
                        "relays media; ask the carrier for a public IPv4 address, or use IPv6"});
  }
}

}  // namespace

std::string cgnatHintText(const CgnatHint& hint) {
  const std::string address = probe::toText(hint.address);
  const std::string hop = "hop " + std::to_string(hint.ttl) + " (" + address + ")";
  switch (hint.kind) {
    case CgnatHint::Kind::kOwnAddressShared:
      return "the check's own address " + address + " is in 100.64.0.0/10";
    case CgnatHint::Kind::kMappedAddressShared:
      return "the responder saw " + address + ", in 100.64.0.0/10";
    case CgnatHint::Kind::kMappedAddressPrivate:
      return "the responder saw " + address + ", a private address";
    case CgnatHint::Kind::kHopShared:
      return hop + " is in 100.64.0.0/10";
    case CgnatHint::Kind::kHopPrivate:
      return hop + " is private, past the first router";
  }
  return "";
}

void addNatFindings(const Report& report, std::vector<Finding>& findings) {
  if (report.nat) natFindings(*report.nat, report.bindingLifetime, findings);
}

}  // namespace check
