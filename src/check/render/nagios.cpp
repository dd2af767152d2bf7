#include "check/render/nagios.h"

#include "check/alg/alg_render.h"
#include "check/lifetime/lifetime_render.h"
#include "check/media/media_render.h"
#include "check/nat/nat_render.h"
#include "check/render/format.h"
#include "check/report/verdict.h"
#include "check/series/series_render.h"
#include "check/sip/sip_render.h"
#include "check/sizes/sizes_render.h"
#include "check/stun/stun_render.h"
#include "check/trace/trace_render.h"

namespace check {

std::string renderNagios(const Judged& judged, const Options& options) {
  const Report& report = judged.report;
  const std::string_view verdict = verdictName(verdictOf(report));
  // The finding that set the state leads, where one did (not the verdict,
  // the loss or the round trip): a status line cut short still says why.
  const Finding* leading = nullptr;
  if (judged.state != State::kOk) {
    const Severity wanted = judged.state == State::kWarning    ? Severity::kWarning
                            : judged.state == State::kCritical ? Severity::kCritical
                                                               : Severity::kUnknown;
    for (const Finding& finding : judged.findings) {
      if (finding.severity == wanted && finding.id != verdict) {
        leading = &finding;
        break;
      }
    }
  }
  std::string line = "DORODURUR " + std::string(stateName(judged.state)) + " - " +
                     (report.timedOutAfterS ? timeoutText(*report.timedOutAfterS) + ", " : "");
  if (report.noResponder) {
    // --sip alone: the servers' words, the findings, each transport's RTT.
    line += "sip " + (report.sip ? printable(report.sip->target) : std::string("not run"));
    if (!report.error.empty()) line += ": " + report.error;
    line += sipNagios(report);
    for (const Finding& finding : judged.findings) line += ", " + finding.id;
    return line + " |" + sipPerfdata(report, options) + "\n";
  }
  line += (leading ? leading->id + ", " : std::string()) + std::string(verdict);
  line += seriesNagios(report) + algNagios(report) + lifetimeNagios(report) + traceNagios(report) +
          natNagios(report) + stunNagios(report) + sizesNagios(report) + mediaNagios(report) +
          sipNagios(report);
  // What a monitoring slot has room for: the findings that weigh on the
  // state; the notes of info are the text's and the JSON's.
  for (const Finding& finding : judged.findings) {
    if (finding.id != verdict && &finding != leading && finding.severity != Severity::kInfo) {
      line += ", " + finding.id;
    }
  }
  line += seriesPerfdata(report, options) + lifetimePerfdata(report) + sizesPerfdata(report) +
          mediaPerfdata(report, options) + sipPerfdata(report, options);
  return line + "\n";
}

}  // namespace check
