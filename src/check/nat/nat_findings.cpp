/*
 * Turns what the NAT tests found into findings, each with an id, a severity, what it means for
 * calls and advice. natFindings first checks that the primary sighting has a mapping. It then adds
 * mappingFindings (presence, port change, mapping, filtering), notes on a lost control, a missing
 * second address and contradicting answers, and last pathFindings (hairpinning, a carrier's NAT).
 * addNatClassFindings runs the same two helpers with no lifetime, for a seer the caller names.
 * Both helpers dereference the primary sighting's mapping, so every caller checks it first.
 */
#include "check/nat/nat_findings.h"

#include <tuple>

#include "check/lifetime/lifetime_findings.h"
#include "check/report/verdict.h"
#include "probe/endpoint_text.h"

namespace check {

namespace {

// What changed between the mapping one endpoint saw and another's.
std::string mappingChange(const std::optional<Sighting>& first,
                          const std::optional<Sighting>& other) {
  // Empty unless both sightings exist and each has a mapping, so that the finding's text simply
  // goes without the parenthesis.
  if (!first || !other || !first->mapped || !other->mapped) return "";
  const probe::Endpoint& a = *first->mapped;
  const probe::Endpoint& b = *other->mapped;
  // Both parts differing is tested first, so the two texts after it each stand for one part
  // changed.
  const std::string what = a.address != b.address && a.port != b.port ? "another address and port"
                           : a.address != b.address ? "another address, the port kept"
                                                    : "another port, the address kept";
  // Names each responder with the mapping it saw, so the reader can compare the two.
  return " (" + probe::toText(first->responder) + " saw " + probe::toText(a) + ", " +
         probe::toText(other->responder) + " saw " + probe::toText(b) + ": " + what + ")";
}

// How often to send keep-alives: from the lifetime measured, when it was.
std::string keepAliveText(const std::optional<BindingLifetime>& lifetime) {
  // With no lifetime, or one of zero seconds, the general 15 to 30 s stands; otherwise the figure
  // comes from keepAliveSeconds of the measured lifetime.
  if (lifetime && lifetime->atLeastS > 0) {
    return "at most every " + keepAliveSeconds(*lifetime) + " s, half the lifetime measured";
  }
  return "every 15 to 30 s";
}

// The NAT's presence, ports, mapping and filtering; the primary sighting
// answered.
void mappingFindings(const NatResult& nat, const std::string& seer,
                     const std::optional<BindingLifetime>& lifetime,
                     std::vector<Finding>& findings) {
  const NatObservations& seen = nat.seen;
  // Dereferenced unchecked: both callers return before this when the primary sighting or its
  // mapping is empty.
  const probe::Endpoint& mapped = *seen.primary->mapped;
  // Compared with true and false rather than tested, so that an unknown value adds neither
  // finding.
  if (nat.present == true) {
    findings.push_back(
        {"nat-present", Severity::kInfo,
         "a NAT is on the way: " + seer + " saw " + probe::toText(mapped) + " for the check's " +
             probe::toText(seen.local) +
             "; a phone's own address in Via, Contact and SDP is not where answers can reach it",
         "the provider should answer to the source it sees (rport) and latch media, or the phone "
         "learn its outside address; keep the mapping open with keep-alives"});
  }
  // Only a port known to have changed counts; an unknown one adds nothing here.
  if (nat.portPreserved == false) {
    findings.push_back({"nat-port-changed", Severity::kInfo,
                        "the NAT changes the sockets' ports (" + probe::toText(seen.local) +
                            " became " + probe::toText(mapped) +
                            "): a port a phone writes into its messages is not the one the "
                            "outside sees",
                        "the provider must use the source port it sees (rport, RFC 3581) for "
                        "signalling and media alike"});
  }
  // Both dependent mappings give one warning. byPort picks which second sighting mappingChange
  // compares with the primary: the other port for a mapping that depends on the port, the other
  // address otherwise.
  if (nat.mapping == Behaviour::kAddressAndPortDependent ||
      nat.mapping == Behaviour::kAddressDependent) {
    const bool byPort = nat.mapping == Behaviour::kAddressAndPortDependent;
    findings.push_back(
        {byPort ? "nat-mapping-address-and-port-dependent" : "nat-mapping-address-dependent",
         Severity::kWarning,
         std::string("the NAT gives each destination ") +
             (byPort ? "address and port" : "address") + " a mapping of its own" +
             mappingChange(seen.primary, byPort ? seen.otherPort : seen.otherAddress) +
             ", a \"symmetric\" NAT: the provider's media server sees another source than "
             "the SIP server did, so the address and port a phone signals for its media are "
             "wrong: one-way or no audio",
         std::string(kMappingAdvice)});
  }
  // With no NAT, what filters is a firewall's state.
  const std::string filter = nat.present == false ? "a firewall on the way" : "the NAT";
  // Port-dependent filtering is only info when the mapping is known to be endpoint-independent. An
  // unmeasured mapping counts as a risk and gives a warning.
  if (nat.filtering == Behaviour::kAddressAndPortDependent) {
    // With one mapping for every destination (most home routers), symmetric
    // RTP and keep-alives handle it and calls work: no warning. With a
    // mapping per destination, or one not measured, they may not.
    const bool harmless = nat.mapping == Behaviour::kEndpointIndependent;
    // With a harmless filter the text gains the note on home routers; the advice and its
    // keep-alive interval are the same either way.
    findings.push_back({"nat-filtering-address-and-port-dependent",
                        harmless ? Severity::kInfo : Severity::kWarning,
                        filter +
                            " lets in only what comes from the exact address and port a socket "
                            "sent to: media or requests from another port or server of the "
                            "provider are dropped until the phone has sent there, and an incoming "
                            "call is lost once the SIP flow has expired" +
                            (harmless ? "; with one mapping for every destination, as most home "
                                        "routers have, phones that do the below get their calls"
                                      : ""),
                        "phones must send media first (symmetric RTP) and keep the SIP mapping "
                        "open with keep-alives (a CRLF or OPTIONS " +
                            keepAliveText(lifetime) +
                            ", or registering over TCP); a provider that relays media avoids "
                            "the rest"});
  } else if (nat.filtering == Behaviour::kAddressDependent) {
    // Always info: another port of the same server still passes, so only media from a server not
    // yet sent to is dropped.
    findings.push_back({"nat-filtering-address-dependent", Severity::kInfo,
                        filter +
                            " lets in only what comes from addresses a socket sent to: another "
                            "port of the same server passes, another server does not, so media "
                            "from a media server the phone has not sent to is dropped",
                        "phones should send media first (symmetric RTP), or the provider send "
                        "media from the address its signalling uses"});
  }
}

// Hairpinning and a carrier's NAT; the primary sighting answered.
void pathFindings(const NatResult& nat, const std::string& seer,
                  const std::optional<BindingLifetime>& lifetime, std::vector<Finding>& findings) {
  const NatObservations& seen = nat.seen;
  const probe::Endpoint& mapped = *seen.primary->mapped;
  // Only when the hairpin test ran and its result is not true (false or unknown): one host cannot
  // tell a NAT that does not hairpin from an inside source its own kernel drops.
  if (nat.present == true && seen.hairpin && nat.hairpin != true) {
    findings.push_back({"nat-hairpin-unknown", Severity::kInfo,
                        "a datagram from a second socket to the check's outside address " +
                            probe::toText(mapped) +
                            " did not come back in: the NAT does not hairpin, or it keeps the "
                            "sender's inside address, which this host's own kernel drops; from "
                            "one host the two cannot be told apart. Without hairpinning two "
                            "phones behind this NAT cannot send media to each other's outside "
                            "addresses",
                        "where phones of one site have no audio between them, have the provider "
                        "relay media within the site, or turn on the router's NAT loopback "
                        "(hairpinning)"});
  }
  // The datagram came back in, but from the sender's own inside address, so the NAT did not
  // rewrite the source.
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
    // Hints are joined with "; ", so two hints read "A; B" inside the parenthesis.
    std::string hints;
    for (const CgnatHint& hint : nat.cgnatHints) {
      hints += (hints.empty() ? "" : "; ") + cgnatHintText(hint, seer);
    }
    // Advice takes the lifetime's keep-alive figure when one was measured.
    findings.push_back({"cgnat", Severity::kWarning,
                        "a carrier-grade NAT (or a second NAT) is likely on the way (" + hints +
                            "): the outside address is shared, nothing can be forwarded to a "
                            "phone, and the carrier's mappings may expire early",
                        "keep-alives " + keepAliveText(lifetime) +
                            ", or SIP over TCP or TLS; a provider that relays media; ask the "
                            "carrier for a public IPv4 address, or use IPv6"});
  }
}

void natFindings(const NatResult& nat, const std::optional<BindingLifetime>& lifetime,
                 const std::string& unanswered, std::vector<Finding>& findings) {
  const NatObservations& seen = nat.seen;
  // Without the primary mapping nothing else is judged: one warning with the reason the requests
  // went unanswered, then a return, which keeps the helpers' dereference sound.
  if (!seen.primary || !seen.primary->mapped) {
    findings.push_back({"nat-unknown", Severity::kWarning,
                        "the responder answered no NAT behaviour request (" + unanswered +
                            "): the NAT's behaviour is unknown",
                        ""});
    return;
  }
  // Fixed here; addNatClassFindings gets its seer from the caller instead.
  const std::string seer = "the responder";
  mappingFindings(nat, seer, lifetime, findings);
  // The control test ran but got no answer, so the other filtering tests cannot be read against
  // it.
  if (seen.fromSame && !seen.fromSame->answered) {
    findings.push_back({"nat-filtering-unknown", Severity::kInfo,
                        "the filtering tests' control (an answer from the endpoint the request "
                        "reached) was lost: the filtering is unknown",
                        "run the check again"});
  }
  // Neither test that needs the responder's second address ran.
  if (!seen.otherAddress && !seen.fromOtherAddressAndPort) {
    findings.push_back({"nat-no-alternate", Severity::kInfo,
                        "the responder serves no second address: what depends on the "
                        "responder's address was not measured",
                        "start the responder with --alternate ADDR, a second address of its "
                        "host"});
  }
  // Set if any filter test that ran says the answer came from another endpoint than claimed; tests
  // that did not run are skipped.
  bool contradicted = false;
  for (const std::optional<FilterTest>* test :
       {&seen.fromSame, &seen.fromOtherPort, &seen.fromOtherAddressAndPort}) {
    contradicted = contradicted || (*test && (*test)->contradicted);
  }
  if (contradicted) {
    findings.push_back({"nat-responder-contradicts", Severity::kInfo,
                        "an answer of the responder's came from another endpoint than it said "
                        "sent it: the filtering is not measured, as nothing the responder says "
                        "of itself is taken for the NAT's doing",
                        "run the check against a probe responder you trust"});
  }
  // Runs after the notes above, so hairpin and carrier-NAT findings come last in the list.
  pathFindings(nat, seer, lifetime, findings);
}

}  // namespace

void addNatClassFindings(const NatResult& nat, const std::string& seer,
                         std::vector<Finding>& findings) {
  // Unlike natFindings, an unanswered primary sighting adds no finding here.
  if (!nat.seen.primary || !nat.seen.primary->mapped) return;
  // No lifetime, so every keep-alive advice falls back to every 15 to 30 s.
  mappingFindings(nat, seer, std::nullopt, findings);
  pathFindings(nat, seer, std::nullopt, findings);
}

std::string cgnatHintText(const CgnatHint& hint, std::string_view seer) {
  const std::string address = probe::toText(hint.address);
  // Built for both hop kinds: ttl 2 gives "hop 2 (" followed by the address and ")".
  const std::string hop = "hop " + std::to_string(hint.ttl) + " (" + address + ")";
  switch (hint.kind) {
    case CgnatHint::Kind::kOwnAddressShared:
      return "the check's own address " + address + " is in 100.64.0.0/10";
    case CgnatHint::Kind::kMappedAddressShared:
      return std::string(seer) + " saw " + address + ", in 100.64.0.0/10";
    case CgnatHint::Kind::kMappedAddressPrivate:
      return std::string(seer) + " saw " + address + ", a private address";
    case CgnatHint::Kind::kHopShared:
      return hop + " is in 100.64.0.0/10";
    case CgnatHint::Kind::kHopPrivate:
      return hop + " is private, past the first router";
  }
  // Reached only for a kind that none of the cases above lists.
  return "";
}

void addNatFindings(const Report& report, std::vector<Finding>& findings) {
  // Only when the NAT tests ran; unansweredWhy gives the reason shown if the primary request went
  // unanswered.
  if (report.nat) natFindings(*report.nat, report.bindingLifetime, unansweredWhy(report), findings);
}

}  // namespace check
