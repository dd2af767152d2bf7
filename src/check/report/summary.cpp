#include "check/report/summary.h"

#include <algorithm>

#include "check/report/verdict.h"

namespace check {

namespace {

// A finding's sentence says what was seen, then after ": " what it means;
// advice says what to do, then after "; " what else. The cause keeps the
// first of each, to fit a line.
std::string head(const std::string& text, std::string_view cut) {
  return text.substr(0, text.find(cut));
}

// What breaks calls first: a finding of what was measured outweighs one
// that says a part could not measure (unknown), which outweighs a remark.
int weight(Severity severity) {
  switch (severity) {
    case Severity::kCritical:
      return 3;
    case Severity::kWarning:
      return 2;
    case Severity::kUnknown:
      return 1;
    case Severity::kInfo:
      break;
  }
  return 0;
}

bool heavier(Severity a, Severity b) { return weight(a) > weight(b); }

bool measured(const Report& report) {
  return !report.probes.empty() || report.bindingLifetime || report.trace || report.nat ||
         report.sizes || report.stun || report.media || report.sip;
}

// Where no finding above info explains a state that is not OK.
std::string unexplained(const Report& report) {
  if (report.timedOutAfterS) {
    return "nothing was found wrong in what was measured before -t/--timeout cut the run short";
  }
  if (!report.error.empty()) return "the run could not go on: " + report.error;
  const Verdict verdict = verdictOf(report);
  if (!report.noResponder && verdict != Verdict::kAnswered) {
    return "the probes were " + std::string(verdictName(verdict)) + ", and no other part found why";
  }
  return "no finding names a cause: the round trips or the loss reached the limits of -w or -C";
}

}  // namespace

Summary summaryOf(const Report& report, std::span<const Finding> findings, State state) {
  Summary summary;
  for (const Finding& finding : findings) {
    if (finding.advice.empty()) continue;
    auto same = std::find_if(summary.actions.begin(), summary.actions.end(),
                             [&](const Action& action) { return action.text == finding.advice; });
    if (same == summary.actions.end()) {
      summary.actions.push_back({finding.advice, finding.severity, {}});
      same = summary.actions.end() - 1;
    }
    if (heavier(finding.severity, same->severity)) same->severity = finding.severity;
    same->findings.push_back(finding.id);
  }
  std::stable_sort(summary.actions.begin(), summary.actions.end(),
                   [](const Action& a, const Action& b) {
                     if (a.severity != b.severity) return heavier(a.severity, b.severity);
                     return a.findings.size() > b.findings.size();
                   });

  const auto heaviest = std::max_element(
      findings.begin(), findings.end(),
      [](const Finding& a, const Finding& b) { return heavier(b.severity, a.severity); });
  if (heaviest == findings.end() || heaviest->severity == Severity::kInfo) {
    if (!measured(report)) return summary;
    summary.cause = state == State::kOk ? "nothing was found wrong" : unexplained(report);
    return summary;
  }
  // Among the heaviest findings, the one whose advice answers the most: the
  // actions are ranked so, and the first that is one of them gives it.
  auto cause = heaviest;
  if (!summary.actions.empty() && summary.actions.front().severity == heaviest->severity) {
    const Action& first = summary.actions.front();
    cause = std::find_if(findings.begin(), findings.end(), [&](const Finding& finding) {
      return finding.advice == first.text && finding.severity == first.severity;
    });
  }
  summary.cause = head(cause->text, ": ");
  if (!cause->advice.empty()) *summary.cause += ": " + head(cause->advice, "; ");
  return summary;
}

}  // namespace check
