/*
 * Turns a report's STUN result into findings. addStunFindings first records a run that failed,
 * then troubleFindings explains why classes went unmeasured: no answer, dropped datagrams, no
 * OTHER-ADDRESS, an ignored CHANGE-REQUEST, a lost filtering control, or two servers that saw
 * different mappings. Where the primary Binding request got a mapping, one of two things follows.
 * Without --nat, --nat's class findings are added from the STUN result. With --nat, the two
 * NatResults are compared key by key through disagreement, and any difference becomes one warning.
 * droppedText and disagreement both build comma-joined lists that stay "" when nothing applies.
 */
#include "check/stun/stun_findings.h"

#include <string>

#include "check/nat/nat_findings.h"
#include "probe/endpoint_text.h"

namespace check {

namespace {

// What did not count, in words; "" when everything did.
std::string droppedText(const StunTrouble& trouble) {
  std::string text;
  // Appends "count what", with ", " before every entry but the first. A count of zero or less adds
  // nothing, so all-zero counters give "". For example, strangers 2 and unmapped 1 give "2 from an
  // address or port no request was sent to, 1 without a mapped address".
  const auto add = [&text](int count, const std::string& what) {
    if (count > 0) text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + what;
  };
  // The fault text is built even when malformed is 0; add then discards it.
  add(trouble.malformed, "no STUN message that can be read (the first: " +
                             std::string(probe::stunFaultText(trouble.firstFault)) + ")");
  add(trouble.strangers, "from an address or port no request was sent to");
  add(trouble.foreignIds, "with a transaction id the check did not send");
  add(trouble.unknownAttributes, "with comprehension-required attributes the check does not know");
  add(trouble.unmapped, "without a mapped address");
  // With errorAnswers 3 and errorCode 400 this adds "3 error answers (the first 400)"; with 1 and
  // no code, "1 error answer".
  if (trouble.errorAnswers > 0) {
    add(trouble.errorAnswers,
        "error answer" + std::string(trouble.errorAnswers > 1 ? "s" : "") +
            (trouble.errorCode ? " (the first " + std::to_string(*trouble.errorCode) + ")" : ""));
  }
  return text;
}

void troubleFindings(const StunResult& stun, std::vector<Finding>& findings) {
  const StunObservations& seen = stun.seen;
  const std::string server = probe::toText(seen.server);
  const std::string dropped = droppedText(seen.trouble);
  // Without a primary mapping nothing else can be judged, so this is the only finding
  // troubleFindings adds. The text depends on whether an ICMP port unreachable was seen.
  if (!seen.primary.mapped) {
    std::string why = seen.trouble.refused ? "ICMP port unreachable came back: no STUN server "
                                             "listens there"
                                           : "nothing that counts came back";
    if (!dropped.empty()) why += "; dropped: " + dropped;
    findings.push_back({"stun-no-answer", Severity::kWarning,
                        "the STUN server " + server + " answered no Binding request (" + why +
                            "): what it would tell is not measured",
                        "check the STUN server's address and port (3478 unless given), or that "
                        "the firewall lets UDP to it through"});
    return;
  }
  if (!dropped.empty()) {
    findings.push_back({"stun-answers-dropped", Severity::kInfo,
                        "datagrams to the STUN tests' sockets that did not count: " + dropped +
                            "; only answers from the endpoint asked, with the request's "
                            "transaction id, are read",
                        ""});
  }
  // The mapping is named as unmeasured only where stun.nat.mapping is empty; the two-server
  // fallback in stunMappingOf may still have named it.
  if (!seen.otherAddress) {
    findings.push_back(
        {"stun-no-other-address", Severity::kInfo,
         "the STUN server " + server +
             " gave no OTHER-ADDRESS (it does not do RFC 5780's behaviour discovery): the "
             "filtering" +
             (stun.nat.mapping ? std::string() : std::string(" and the mapping")) +
             " are not measured",
         "ask a STUN server with a second address (one that answers with OTHER-ADDRESS), or give "
         "--stun a second server for the mapping; --nat against the responder with --alternate "
         "tells them too"});
  }
  // The else-if means an ignored CHANGE-REQUEST is never reported together with a lost control.
  if (seen.trouble.changeIgnored) {
    findings.push_back({"stun-change-ignored", Severity::kInfo,
                        "the STUN server answered a CHANGE-REQUEST from the endpoint it "
                        "reached, not from the one asked: it does not change, so the filtering "
                        "is not measured",
                        ""});
  } else if (seen.otherAddress && seen.fromSame && !seen.fromSame->answered) {
    // fromSame is the no-change control: it was tried but got no answer, so the other filtering
    // answers have nothing to be read against.
    findings.push_back({"stun-filtering-unknown", Severity::kInfo,
                        "the filtering tests' control (an answer from the endpoint asked) was "
                        "lost: the filtering is unknown",
                        "run the check again"});
  }
  // sameAcrossServers == false holds only for a stored false, not for empty. A stored value comes
  // from sameMapping, which needs both mappings, so the two dereferences below have values.
  if (seen.second && stun.sameAcrossServers == false && !stun.nat.mapping) {
    findings.push_back({"stun-mapping-varies", Severity::kWarning,
                        "the two STUN servers saw two mappings of one socket (" + server + " saw " +
                            probe::toText(*seen.primary.mapped) + ", " +
                            probe::toText(seen.second->to) + " saw " +
                            probe::toText(*seen.second->mapped) +
                            "): the NAT maps each destination on its own (address-dependent or "
                            "address-and-port-dependent), so the port a phone signals for its "
                            "media is wrong",
                        std::string(kMappingAdvice)});
  }
}

// The keys both measured, where they differ: "mapping endpoint-independent
// against address-dependent".
std::string disagreement(const NatResult& stun, const NatResult& nat) {
  std::string text;
  // Adds "key a against b" only where the two texts differ.
  const auto differ = [&text](const char* key, const std::string& a, const std::string& b) {
    if (a != b) text += (text.empty() ? "" : ", ") + std::string(key) + " " + a + " against " + b;
  };
  const auto flag = [&differ](const char* key, const std::optional<bool>& a,
                              const std::optional<bool>& b) {
    // A key that either side left unmeasured is not a disagreement.
    if (a && b) differ(key, *a ? "yes" : "no", *b ? "yes" : "no");
  };
  const auto kind = [&differ](const char* key, const std::optional<Behaviour>& a,
                              const std::optional<Behaviour>& b) {
    if (a && b) differ(key, std::string(behaviourName(*a)), std::string(behaviourName(*b)));
  };
  // The order of these calls is the order the differences are listed in.
  flag("present", stun.present, nat.present);
  flag("port preserved", stun.portPreserved, nat.portPreserved);
  kind("mapping", stun.mapping, nat.mapping);
  kind("filtering", stun.filtering, nat.filtering);
  flag("hairpin", stun.hairpin, nat.hairpin);
  flag("carrier-grade NAT", stun.cgnat, nat.cgnat);
  return text;
}

}  // namespace

void addStunFindings(const Report& report, std::vector<Finding>& findings) {
  // A failed run is reported, and the STUN result is still read if present.
  if (!report.stunError.empty()) {
    findings.push_back({"stun-not-probed", Severity::kWarning,
                        "the STUN tests did not run: " + report.stunError, ""});
  }
  if (!report.stun) return;
  const StunResult& stun = *report.stun;
  troubleFindings(stun, findings);
  // troubleFindings has already said there was no answer.
  if (!stun.seen.primary.mapped) return;
  if (!report.nat) {
    // What --nat would say of the same classes, once.
    addNatClassFindings(stun.nat, "the STUN server", findings);
    return;
  }
  // With both tests run, their class findings are not repeated here; only a difference between
  // them is reported.
  const std::string differs = disagreement(stun.nat, *report.nat);
  if (!differs.empty()) {
    findings.push_back({"stun-disagrees-with-nat", Severity::kWarning,
                        "--stun and --nat name the NAT differently: " + differs + " (STUN server " +
                            probe::toText(stun.seen.server) +
                            " against the responder): the two servers see the NAT by different "
                            "paths or times, or one of them does not answer as it should",
                        "run the check again; trust the one whose server is where the phones' "
                        "provider is"});
  }
}

}  // namespace check
