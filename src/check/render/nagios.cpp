#include "check/render/nagios.h"

#include "check/alg/alg_render.h"
#include "check/lifetime/lifetime_render.h"
#include "check/media/media_render.h"
#include "check/nat/nat_render.h"
#include "check/render/format.h"
#include "check/report/verdict.h"
#include "check/series/series_render.h"
#include "check/sizes/sizes_render.h"
#include "check/trace/trace_render.h"

namespace check {

std::string renderNagios(const Judged& judged, const Options& options) {
  const Report& report = judged.report;
  const std::string_view verdict = verdictName(verdictOf(report));
  std::string line = "DORODURUR " + std::string(stateName(judged.state)) + " - " +
                     (report.timedOutAfterS ? timeoutText(*report.timedOutAfterS) + ", " : "") +
                     std::string(verdict);
  line += seriesNagios(report) + algNagios(report) + lifetimeNagios(report) + traceNagios(report) +
          natNagios(report) + sizesNagios(report) + mediaNagios(report);
  for (const Finding& finding : judged.findings) {
    if (finding.id != verdict) line += ", " + finding.id;
  }
  line += seriesPerfdata(report, options) + sizesPerfdata(report) + mediaPerfdata(report, options);
  return line + "\n";
}

}  // namespace check
