#include "check/sizes/sizes_findings.h"

#include <string>
#include <utility>

namespace check {

namespace {

constexpr const char* kSmallerAdvice =
    "use SIP over TCP or TLS (RFC 3261 sends requests over 1300 bytes by TCP), or make the "
    "messages smaller (fewer codecs and headers in the INVITE); let the firewall pass IP "
    "fragments";

std::string sizeText(unsigned size) { return std::to_string(size) + " bytes"; }

void sizeFindings(const SizeResult& sizes, std::vector<Finding>& findings) {
  const SizeObservations& seen = sizes.seen;
  if (!sizes.upstreamMax) {
    findings.push_back({"sizes-unknown", Severity::kWarning,
                        "the responder answered no size request, not even of " +
                            sizeText(kBaselineSize) +
                            " (not a probe responder, an older one, or the requests are dropped "
                            "on the way): the sizes that pass are unknown",
                        ""});
    return;
  }
  const unsigned fits = fittingPayload(seen.mtu, seen.family);
  if (sizes.fragmentsDropped == true) {
    const bool up = sizes.droppedUpstream == true;
    const bool down = sizes.droppedDownstream == true;
    const std::string where = up && down ? "each way" : up ? "upstream" : "downstream";
    findings.push_back(
        {"fragments-dropped", Severity::kWarning,
         "datagrams over " + sizeText(fits) + ", which need fragments (the MTU " +
             std::to_string(seen.mtu) + "), are lost " + where +
             " while smaller ones pass: something on the way drops IP fragments, and an INVITE "
             "with a full SDP (often 1300 to 2000 bytes) times out while REGISTER and OPTIONS work",
         kSmallerAdvice});
  }
  for (const auto& [lost, direction] : {std::pair{sizes.wholeLostUpstream, "upstream"},
                                        std::pair{sizes.wholeLostDownstream, "downstream"}}) {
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
  if (report.sizes) sizeFindings(*report.sizes, findings);
}

}  // namespace check
