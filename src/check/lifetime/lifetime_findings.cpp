#include "check/lifetime/lifetime_findings.h"

#include <cstdint>
#include <optional>
#include <string>

#include "check/render/format.h"
#include "check/report/verdict.h"

namespace check {

std::string keepAliveSeconds(const BindingLifetime& lifetime) {
  return seconds(lifetime.atLeastS / 2);
}

namespace {

// What the lifetime means for keep-alives: at most every half of it, from
// the shortest lifetime the search saw hold. Empty without a lifetime.
std::optional<Finding> keepAliveFinding(const Report& report) {
  if (!report.bindingLifetime) return std::nullopt;
  const BindingLifetime& lifetime = *report.bindingLifetime;
  // Nothing answered and nothing bounded: no lifetime to advise on.
  if (lifetime.atLeastS == 0 && !lifetime.atMostS) return std::nullopt;
  std::string held = lifetime.atMostS ? "between " + seconds(lifetime.atLeastS) + " and " +
                                            seconds(*lifetime.atMostS) + " s"
                                      : "longer than " + seconds(lifetime.atLeastS) + " s";
  if (lifetime.uncertain) {
    held +=
        ", uncertain: a delay was lost every time it got through while a longer one was "
        "answered (a link that loses much, or a NAT whose timeout varies)";
  }
  // Whose state it is follows what --nat saw.
  const std::optional<bool> nat = report.nat ? report.nat->present : std::nullopt;
  const std::string keeper = nat == true    ? "the NAT keeps an idle UDP mapping "
                             : nat == false ? "with no NAT on the way, a firewall's state (or the "
                                              "path's) keeps an idle UDP flow "
                                            : "the NAT or firewall on the way keeps an idle UDP "
                                              "mapping ";
  Finding finding{"keep-alive-interval", Severity::kInfo, keeper + held, ""};
  if (lifetime.atLeastS > 0) {
    // Half: a keep-alive lost on the way still leaves one more before the
    // mapping goes.
    finding.advice =
        "send keep-alives (the phone's NAT keep-alive, SIP OPTIONS or a CRLF) at "
        "most every " +
        keepAliveSeconds(lifetime) + " s, half the least the lifetime can be";
  } else {
    finding.advice = "the mapping was gone within " + seconds(*lifetime.atMostS) +
                     " s idle: no keep-alive holds it affordably; use SIP over TCP or TLS, or "
                     "raise the router's UDP timeout";
  }
  if (lifetime.uncertain) finding.advice += "; search again on a quieter link for a narrow range";
  return finding;
}

}  // namespace

void addLifetimeFindings(const Report& report, std::vector<Finding>& findings) {
  // A search cut short has bounded nothing it would have: not-finished says
  // so, and its range so far is in the report, not advice.
  if (!finished(report, "--binding-lifetime")) return;
  const probe::LimitDrops dropped =
      report.responderLimits ? report.responderLimits->dropped : probe::LimitDrops{};
  const std::uint64_t delaysDropped =
      std::uint64_t{dropped.pending} + dropped.perSource + dropped.overall;
  if (report.bindingLifetimeRefused && !report.bindingLifetime) {
    findings.push_back({"binding-lifetime-unknown", Severity::kWarning,
                        "the server itself refused the delay requests (ICMP port unreachable): "
                        "no probe responder listens at " +
                            report.address + "; the binding lifetime is unknown",
                        "start the responder there, or give the port it listens on"});
  } else if (report.bindingLifetimeRun && !report.bindingLifetime && delaysDropped > 0) {
    // The responder's word: its own limits, which say nothing of the path.
    findings.push_back({"binding-lifetime-unknown", Severity::kInfo,
                        "no delay request was acknowledged, and the responder says its limits "
                        "dropped " +
                            std::to_string(delaysDropped) +
                            " requests from this address in the last minute (its table of "
                            "delayed answers " +
                            std::to_string(dropped.pending) + ", per source " +
                            std::to_string(dropped.perSource) + ", overall " +
                            std::to_string(dropped.overall) +
                            "): the responder's limit, not the network; the binding lifetime is "
                            "unknown",
                        "run one search at a time from this address, or search again later"});
  } else if (report.bindingLifetimeRun && !report.bindingLifetime) {
    findings.push_back({"binding-lifetime-unknown", Severity::kWarning,
                        "no delay request was acknowledged (" + unansweredWhy(report) +
                            "): the binding lifetime is unknown",
                        ""});
  }
  if (auto keepAlive = keepAliveFinding(report)) findings.push_back(std::move(*keepAlive));
  // Usual UDP timeouts are 30 s to 2 minutes; a router's SIP helper keeps
  // flows to 5060 far longer, whatever their source port.
  constexpr double kLongLifetimeS = 120;
  // Not where --nat saw no NAT, nor where the SIP-helper test ran and saw
  // nothing rewritten: then no helper is in sight.
  const bool noHelperSeen =
      report.alg.upstream == AlgState::kUnchanged && report.alg.downstream == AlgState::kUnchanged;
  const bool noNat = report.nat && report.nat->present == false;
  if (report.port == 5060 && report.bindingLifetime &&
      report.bindingLifetime->atLeastS >= kLongLifetimeS && !noHelperSeen && !noNat) {
    findings.push_back({"sip-helper-lifetime", Severity::kInfo,
                        "a mapping this long on port 5060 is likely a router's SIP helper "
                        "keeping it alive: it is keyed on the destination port 5060, so it "
                        "stretches the mapping of every source port",
                        "for the timeout that other UDP meets, search against a responder on "
                        "another port"});
  }
}

}  // namespace check
