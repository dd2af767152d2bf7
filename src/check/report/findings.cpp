/*
 * Collects the findings of a run by asking each mode's add*Findings helper in turn to append to
 * one vector. It then adds two info notes of its own: which parts could not run without a
 * responder, and which parts a timeout or Ctrl-C cut short. The order of the calls is the order in
 * which the findings are shown.
 */
#include "check/report/findings.h"

#include "check/alg/alg_findings.h"
#include "check/lifetime/lifetime_findings.h"
#include "check/media/media_findings.h"
#include "check/nat/nat_findings.h"
#include "check/series/series_findings.h"
#include "check/sip/sip_findings.h"
#include "check/sizes/sizes_findings.h"
#include "check/stun/stun_findings.h"
#include "check/trace/trace_findings.h"

namespace check {

// In the order they are shown: the OPTIONS test's findings with the probes'
// flow it shares, every other method's at the end.
std::vector<Finding> findingsOf(const Report& report) {
  std::vector<Finding> findings;
  addSeriesFindings(report, findings);
  addAlgFindings(report, findings);
  addLifetimeFindings(report, findings);
  addTraceFindings(report, findings);
  addNatFindings(report, findings);
  addStunFindings(report, findings);
  addSizesFindings(report, findings);
  addMediaFindings(report, findings);
  addAlgMethodFindings(report, findings);
  addSipFindings(report, findings);
  // The parts in notRun are joined with ", " in their stored order, as in "nat, sizes".
  if (!report.notRun.empty()) {
    std::string parts;
    for (const std::string& part : report.notRun) parts += (parts.empty() ? "" : ", ") + part;
    findings.push_back({"not-run", Severity::kInfo,
                        "without a responder these parts could not run: " + parts,
                        "give a responder's HOST[:PORT] as well to run them"});
  }
  // This needs both a run that was cut short and a non-empty unfinished list; a run that was cut
  // short with every part finished adds no note.
  if (cutShort(report) && !report.unfinished.empty()) {
    std::string parts;
    for (const std::string& part : report.unfinished) parts += (parts.empty() ? "" : ", ") + part;
    // When a run both timed out and was interrupted, the timeout is named.
    const std::string by = report.timedOutAfterS ? "-t" : "Ctrl-C";
    findings.push_back({"not-finished", Severity::kInfo,
                        "cut short by " + by + " before these parts finished: " + parts +
                            "; what they measured until then is shown, and no finding is drawn "
                            "from it",
                        report.timedOutAfterS ? "give the run more time (-t) to finish them"
                                              : "let the run end to finish them"});
  }
  return findings;
}

}  // namespace check
