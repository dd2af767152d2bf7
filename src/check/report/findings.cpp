#include "check/report/findings.h"

#include "check/alg/alg_findings.h"
#include "check/lifetime/lifetime_findings.h"
#include "check/media/media_findings.h"
#include "check/nat/nat_findings.h"
#include "check/series/series_findings.h"
#include "check/sizes/sizes_findings.h"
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
  addSizesFindings(report, findings);
  addMediaFindings(report, findings);
  addAlgMethodFindings(report, findings);
  return findings;
}

}  // namespace check
