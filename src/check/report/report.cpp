/*
 * Holds the report's names and timing helpers. startedReport stamps the start time, stampDuration
 * fills the duration once, and utcText formats a time for the JSON. cutShort and finished let the
 * findings and renderings skip parts that were interrupted by -t or Ctrl-C.
 */
#include "check/report/report.h"

#include <algorithm>
#include <ctime>
#include <string>

namespace check {

std::string_view severityName(Severity severity) {
  switch (severity) {
    case Severity::kInfo:
      return "info";
    case Severity::kWarning:
      return "warning";
    case Severity::kCritical:
      return "critical";
    // Here severity has an unknown level, which renderNagios matches to an UNKNOWN state.
    case Severity::kUnknown:
      return "unknown";
  }
  return "";
}

std::string_view stateName(State state) {
  switch (state) {
    case State::kOk:
      return "OK";
    case State::kWarning:
      return "WARNING";
    case State::kCritical:
      return "CRITICAL";
    case State::kUnknown:
      return "UNKNOWN";
  }
  return "";
}

}  // namespace check

namespace check {

Report startedReport() {
  Report report;
  report.startedAt = std::chrono::system_clock::now();
  return report;
}

bool cutShort(const Report& report) { return report.timedOutAfterS || report.interrupted; }

bool finished(const Report& report, std::string_view part) {
  // When a run was not cut short, every part counts as finished, whatever the unfinished list
  // holds.
  return !cutShort(report) || std::find(report.unfinished.begin(), report.unfinished.end(), part) ==
                                  report.unfinished.end();
}

void stampDuration(Report& report) {
  // This does nothing when a duration is already set or no start was stamped, so calling it again
  // keeps the first value.
  if (report.durationS || !report.startedAt) return;
  report.durationS =
      std::chrono::duration<double>(std::chrono::system_clock::now() - *report.startedAt).count();
}

std::string utcText(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[32];
  // This produces ISO 8601 in UTC, such as "2000-01-02T03:04:05Z", which is 20 characters and fits
  // the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace check
