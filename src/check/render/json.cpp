/*
 * Builds one JSON object for a judged run. The object holds the target, address, verdict, status,
 * version and timing. Each mode's add*Json helper then adds its own keys, followed by the
 * findings, the summary's cause and actions, and the flags for errors, timeouts and interruptions.
 * Absent values are written as null rather than left out, so every key is always present.
 */
#include "check/render/json.h"

#include <nlohmann/json.hpp>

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

std::string renderJson(const Judged& judged) {
  using nlohmann::json;
  const Report& report = judged.report;
  json object;
  // When there is no responder, the target is null even though one was given, because only the SIP
  // servers were probed.
  object["target"] = report.noResponder ? json(nullptr) : json(report.target);
  object["address"] = report.address.empty() ? json(nullptr) : json(report.address);
  object["verdict"] = verdictName(verdictOf(report));
  object["status"] = stateName(judged.state);
  object["version"] = DORODURUR_VERSION;
  object["started_at"] = report.startedAt ? json(utcText(*report.startedAt)) : json(nullptr);
  // The duration is rounded to milliseconds through rounded(), so that the value dumps in its
  // short form.
  object["duration_s"] = report.durationS ? json(rounded(*report.durationS, 3)) : json(nullptr);
  // The mode helpers write in this fixed order into the same object, so each must use keys that no
  // other helper writes.
  addSeriesJson(report, object);
  addAlgJson(report, object);
  addLifetimeJson(report, object);
  addNatJson(report, object);
  addStunJson(report, object);
  addSizesJson(report, object);
  addMediaJson(report, object);
  addTraceJson(report, object);
  addSipJson(report, object);
  json findings = json::array();
  for (const Finding& finding : judged.findings) {
    findings.push_back({{"id", finding.id},
                        {"severity", severityName(finding.severity)},
                        {"text", finding.text},
                        {"advice", finding.advice.empty() ? json(nullptr) : json(finding.advice)}});
  }
  object["findings"] = findings;
  const Summary& summary = judged.summary;
  json actions = json::array();
  for (const Action& action : summary.actions) {
    actions.push_back({{"text", action.text},
                       {"severity", severityName(action.severity)},
                       {"findings", action.findings}});
  }
  object["summary"] = {{"cause", summary.cause ? json(*summary.cause) : json(nullptr)},
                       {"actions", actions}};
  object["error"] = report.error.empty() ? json(nullptr) : json(report.error);
  object["timed_out"] = report.timedOutAfterS.has_value();
  object["interrupted"] = report.interrupted;
  // The list of unfinished parts is reported only for a run that was cut short; otherwise it is an
  // empty array, whatever the report holds.
  object["not_finished"] = cutShort(report) ? report.unfinished : std::vector<std::string>();
  // A reply is bytes, not always UTF-8: replace what is not, rather than fail.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace check
