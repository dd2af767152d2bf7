/*
 * Turns a judged SizeResult into admin findings. There is nothing when the size tests did not run,
 * and a lone sizes-unknown warning when no upstream size passed. Otherwise there can be one
 * fragments-dropped warning, one large-datagrams-lost warning for each direction, and one
 * pmtu-black-hole warning. The sizes named in the text come from the bounds and DF tries in
 * SizeObservations.
 */
#include "check/sizes/sizes_findings.h"

#include <string>
#include <tuple>
#include <utility>

#include "check/report/verdict.h"

namespace check {

namespace {

// Shared by the fragment and MTU findings, which call for the same remedy.
constexpr const char* kSmallerAdvice =
    "use SIP over TCP or TLS (RFC 3261 sends requests over 1300 bytes by TCP), or make the "
    "messages smaller (fewer codecs and headers in the INVITE); let the firewall pass IP "
    "fragments";

std::string sizeText(unsigned size) { return std::to_string(size) + " bytes"; }

void sizeFindings(const SizeResult& sizes, const std::string& unanswered,
                  std::vector<Finding>& findings) {
  const SizeObservations& seen = sizes.seen;
  // No upstream size passed, so the findings below would have nothing to go on, and none is added.
  if (!sizes.upstreamMax) {
    findings.push_back({"sizes-unknown", Severity::kWarning,
                        "the responder answered no size request, not even of " +
                            sizeText(kBaselineSize) + " (" + unanswered +
                            "): the sizes that pass are unknown",
                        ""});
    return;
  }
  // Compared with true, because an undecided (nullopt) result gives no finding.
  if (sizes.fragmentsDropped == true) {
    // Each way by the sizes seen there: where the path's MTU is below this
    // link's, fragments are made and dropped elsewhere than the MTU here
    // says.
    std::string seenEachWay;
    for (const auto& [dropped, bounds, direction] :
         {std::tuple{sizes.droppedUpstream, upstreamBounds(seen), "upstream"},
          std::tuple{sizes.droppedDownstream, downstreamBounds(seen), "downstream"}}) {
      // A direction is named only when its own fragments were judged dropped and it lost some
      // size. For example, upstream lost 1600 and passed 1400 gives "upstream datagrams of 1600
      // bytes and more are lost while 1400 bytes passed".
      if (dropped != true || !bounds.smallestLost) continue;
      seenEachWay += std::string(seenEachWay.empty() ? "" : "; ") + direction + " datagrams of " +
                     sizeText(*bounds.smallestLost) + " and more are lost";
      if (bounds.largestPassed)
        seenEachWay += " while " + sizeText(*bounds.largestPassed) + " passed";
    }
    findings.push_back(
        {"fragments-dropped", Severity::kWarning,
         seenEachWay + " (the MTU here is " + std::to_string(seen.mtu) +
             (seen.mtuFromRoute ? "" : ", assumed") +
             "): something on the way drops IP fragments, and an INVITE with a full SDP (often "
             "1300 to 2000 bytes) times out while REGISTER and OPTIONS work",
         kSmallerAdvice});
  }
  for (const auto& [lost, direction] : {std::pair{sizes.wholeLostUpstream, "upstream"},
                                        std::pair{sizes.wholeLostDownstream, "downstream"}}) {
    // Set only when a size that fits one packet was lost after a smaller one passed; the id
    // carries the direction.
    if (!lost) continue;
    findings.push_back({std::string("large-datagrams-lost-") + direction, Severity::kWarning,
                        "datagrams of " + sizeText(*lost) +
                            ", which fit one packet here, are lost " + direction +
                            " while smaller ones pass: the path's MTU is smaller than this "
                            "link's, and what has to be fragmented on the way is dropped",
                        kSmallerAdvice});
  }
  if (sizes.blackHole == true) {
    unsigned size = 0;
    // Keeps the last DF try that was lost with no ICMP report; blackHoleOf returns true only when
    // such a try exists.
    for (const DontFragmentTry& probe : seen.dontFragment) {
      if (!probe.passed && !probe.tooBigReported) size = probe.size;
    }
    findings.push_back({"pmtu-black-hole", Severity::kWarning,
                        "datagrams of " + sizeText(size) +
                            " sent with the don't-fragment bit vanish without an ICMP "
                            "fragmentation-needed while the same size without the bit passes: a "
                            "path-MTU black hole, where SIP over TCP or TLS stalls on large "
                            "messages",
                        "let ICMP fragmentation-needed (ICMPv6 packet too big) through the "
                        "firewalls on the way, or clamp the TCP MSS on the router"});
  }
}

}  // namespace

void addSizesFindings(const Report& report, std::vector<Finding>& findings) {
  // unansweredWhy's text goes into the sizes-unknown finding.
  if (report.sizes) sizeFindings(*report.sizes, unansweredWhy(report), findings);
}

}  // namespace check
