/*
 * Derives the series' facts from each probe's result: whether a reply is foreign, the address a
 * reply reports, the loss and round-trip figures, and the distinct addresses seen.
 */
#include "check/series/series_result.h"

#include <algorithm>

#include "probe/endpoint_text.h"

namespace check {

bool isForeign(const ProbeResult& probe) {
  return probe.outcome == Outcome::kAnswered && probe.mapped.empty();
}

std::string mappedFrom(std::string_view reply) {
  constexpr std::string_view kPrefix = "OK ";
  if (!reply.starts_with(kPrefix) || !probe::isEndpointText(reply.substr(kPrefix.size()))) {
    return {};
  }
  return std::string(reply.substr(kPrefix.size()));
}

Statistics judgeSeries(std::span<const ProbeResult> probes) {
  std::vector<double> rtts;
  for (const ProbeResult& probe : probes) {
    // Foreign answers count as received and add their round trips too.
    if (probe.outcome == Outcome::kAnswered) rtts.push_back(probe.rttMs);
  }
  return summarize(static_cast<int>(probes.size()), rtts);
}

std::vector<std::string> mappedOf(std::span<const ProbeResult> probes) {
  std::vector<std::string> mapped;
  for (const ProbeResult& probe : probes) {
    if (!probe.mapped.empty() &&
        std::find(mapped.begin(), mapped.end(), probe.mapped) == mapped.end()) {
      mapped.push_back(probe.mapped);
    }
  }
  return mapped;
}

}  // namespace check
