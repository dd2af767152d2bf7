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

namespace {

// The verdict, the cause and what to do, before the details they come from.
std::string summaryText(const Judged& judged) {
  const Summary& summary = judged.summary;
  std::string text;
  // --sip alone probed no responder: its servers have their own verdicts.
  if (!judged.report.noResponder) {
    text += "verdict: " + std::string(verdictName(verdictOf(judged.report))) + "\n";
  }
  text += "cause: " + summary.cause.value_or("not known: nothing was measured") + "\n";
  text += summary.actions.empty() ? "actions: none\n" : "actions:\n";
  for (std::size_t i = 0; i < summary.actions.size(); ++i) {
    const Action& action = summary.actions[i];
    text += "  " + std::to_string(i + 1) + ". " + action.text + " [" +
            std::string(severityName(action.severity)) + ": " + joined(action.findings) + "]\n";
  }
  return text;
}

// Which action, by its number in the summary, gives this finding's advice.
std::size_t actionOf(const Summary& summary, const Finding& finding) {
  for (std::size_t i = 0; i < summary.actions.size(); ++i) {
    if (summary.actions[i].text == finding.advice) return i + 1;
  }
  return 0;
}

}  // namespace

std::string textSummary(const Judged& judged, bool verbose) {
  const Report& report = judged.report;
  std::string text = summaryText(judged) + seriesText(report) + algText(report, verbose) +
                     lifetimeText(report) + traceText(report) + natText(report) + stunText(report) +
                     sizesText(report) + mediaText(report) + sipText(report);
  for (const Finding& finding : judged.findings) {
    // What weighs on the state says so; an explanation needs no mark.
    text += "note: " + finding.text +
            (finding.severity == Severity::kInfo
                 ? std::string("\n")
                 : " [" + std::string(severityName(finding.severity)) + "]\n");
    if (!finding.advice.empty()) {
      text += "  advice: action " + std::to_string(actionOf(judged.summary, finding)) + " (" +
              finding.id + ")\n";
    }
  }
  if (!report.error.empty()) text += "error: " + report.error + "\n";
  if (report.timedOutAfterS) {
    text += timeoutText(*report.timedOutAfterS) + ": what was measured until then\n";
  } else if (report.interrupted) {
    text += "interrupted (Ctrl-C): what was measured until then\n";
  }
  text += "status: " + std::string(stateName(judged.state)) + "\n";
  return text;
}

}  // namespace check
