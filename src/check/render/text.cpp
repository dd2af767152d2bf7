#include "check/render/text.h"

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

std::string textSummary(const Judged& judged) {
  const Report& report = judged.report;
  std::string text = seriesText(report) + algText(report) + lifetimeText(report) +
                     traceText(report) + natText(report) + stunText(report) + sizesText(report) +
                     mediaText(report) + sipText(report);
  for (const Finding& finding : judged.findings) {
    // What weighs on the state says so; an explanation needs no mark.
    text += "note: " + finding.text +
            (finding.severity == Severity::kInfo
                 ? std::string("\n")
                 : " [" + std::string(severityName(finding.severity)) + "]\n");
    if (!finding.advice.empty()) text += "  advice: " + finding.advice + "\n";
  }
  if (!report.error.empty()) text += "error: " + report.error + "\n";
  if (report.timedOutAfterS) {
    text += timeoutText(*report.timedOutAfterS) + ": what was measured until then\n";
  } else if (report.interrupted) {
    text += "interrupted (Ctrl-C): what was measured until then\n";
  }
  // --sip alone probed no responder: its servers have their own verdicts.
  if (!report.noResponder) {
    text += "verdict: " + std::string(verdictName(verdictOf(report))) + "\n";
  }
  text += "status: " + std::string(stateName(judged.state)) + "\n";
  return text;
}

}  // namespace check
