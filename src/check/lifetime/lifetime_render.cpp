/*
 * Turns the binding-lifetime search into terminal lines, JSON fields, a Nagios summary and
 * perfdata. Progress lines come from each LifetimeFlight event as the search runs, and the result
 * lines come from the Report afterwards. rangeText gives every form the same wording of the
 * bounds. A search cut short, as finished(report, "--binding-lifetime") reports, is marked "so
 * far" or "not finished" rather than shown as a final answer.
 */
#include "check/lifetime/lifetime_render.h"

#include <algorithm>
#include <cmath>

#include "check/render/format.h"

namespace check {

namespace {

// With both bounds this reads "between L and M s", with no upper bound "longer than L s"; an
// uncertain range gets "uncertain, " in front and a note after.
std::string rangeText(const BindingLifetime& lifetime) {
  const std::string range = lifetime.atMostS ? "between " + seconds(lifetime.atLeastS) + " and " +
                                                   seconds(*lifetime.atMostS) + " s"
                                             : "longer than " + seconds(lifetime.atLeastS) + " s";
  return lifetime.uncertain ? "uncertain, " + range + " (answers contradict each other)" : range;
}

}  // namespace

std::string textLifetimeFlight(const LifetimeFlight& flight) {
  std::string line = "binding lifetime: ";
  line += std::to_string(flight.delayS);
  line += " s ";
  // The prefix is built before the switch, so the two kinds that tell nothing throw it away and
  // return "", which the caller can skip.
  switch (flight.kind) {
    case LifetimeFlight::Kind::kStarted:
    case LifetimeFlight::Kind::kAbandoned:
      return {};
    case LifetimeFlight::Kind::kAnswered:
      line += "answered";
      break;
    case LifetimeFlight::Kind::kLost:
      line += "lost";
      break;
    case LifetimeFlight::Kind::kUnacknowledged:
      line += "not acknowledged";
      break;
    case LifetimeFlight::Kind::kRefused:
      line += "refused";
      break;
    case LifetimeFlight::Kind::kEarly:
      // Appended piece by piece: "text" + std::string&& trips GCC 12's -Wrestrict.
      line += "answered early (after ";
      line += seconds(flight.earlyAfterS);
      line += " s): no evidence";
      break;
  }
  return line + "\n";
}

std::string lifetimeCountdown(const LifetimeFlight& last, double elapsedS) {
  std::string line = "binding lifetime: ";
  line += std::to_string(last.inFlight);
  line += last.inFlight == 1 ? " request" : " requests";
  line += " in flight, waiting up to ";
  // Rounded up and floored at zero: waitUntilS 95.2 at elapsedS 90.5 shows 5 s, and once the
  // request is overdue it shows 0 rather than a negative count.
  line += seconds(std::max(0.0, std::ceil(last.waitUntilS - elapsedS)));
  line += " s; so far ";
  // The search starts with atLeastS 0 and no upper bound, so that state means nothing has been
  // learned yet, not a lifetime of zero.
  line += last.soFar.atMostS || last.soFar.atLeastS > 0 ? rangeText(last.soFar)
                                                        : std::string("nothing known");
  return line;
}

std::string lifetimeFitText(const LifetimeFit& fit) {
  return "binding lifetime searched up to " + std::to_string(fit.maxS) + " s to fit -t " +
         seconds(fit.runTimeoutS);
}

namespace {

std::string lifetimeResultText(const Report& report) {
  // An empty suffix for a finished search; otherwise the range is labelled as partial.
  const std::string_view cut =
      finished(report, "--binding-lifetime") ? "" : " so far (not finished)";
  if (report.bindingLifetime) {
    return "binding lifetime: " + rangeText(*report.bindingLifetime) + std::string(cut) + "\n";
  }
  // A search that stopped early with no bound is reported as unfinished before any refusal or
  // missing acknowledgement is blamed.
  if (!cut.empty()) return "binding lifetime: not finished, nothing known yet\n";
  if (report.bindingLifetimeRefused) return "binding lifetime: unknown (refused)\n";
  return "binding lifetime: unknown (no delay request acknowledged)\n";
}

}  // namespace

std::string lifetimeText(const Report& report) {
  if (!report.bindingLifetimeRun && !report.bindingLifetime) return "";
  // A range that stops at the fitted maximum is the plan's, not the NAT's.
  return lifetimeResultText(report) +
         (report.bindingLifetimeFit ? lifetimeFitText(*report.bindingLifetimeFit) + "\n" : "");
}

void addLifetimeJson(const Report& report, nlohmann::json& object) {
  using nlohmann::json;
  const std::optional<LifetimeFit>& fit = report.bindingLifetimeFit;
  // Always written, so the key is present in every JSON report, set to null when no fit was
  // applied.
  object["binding_lifetime_fit"] =
      fit ? json{{"max_s", fit->maxS}, {"budget_s", fit->budgetS}, {"timeout_s", fit->runTimeoutS}}
          : json(nullptr);
  if (!report.bindingLifetime) {
    object["binding_lifetime_s"] = nullptr;
    return;
  }
  const BindingLifetime& lifetime = *report.bindingLifetime;
  object["binding_lifetime_s"] = {{"at_least", lifetime.atLeastS},
                                  {"at_most", orNull(lifetime.atMostS)},
                                  {"uncertain", lifetime.uncertain}};
}

std::string lifetimePerfdata(const Report& report) {
  if (!report.bindingLifetimeRun && !report.bindingLifetime) return "";
  // The least the mapping lived, and where the search bounded it; U where
  // it is not known.
  const auto figure = [](const std::optional<double>& value) {
    return value ? seconds(*value) + "s" : std::string("U");
  };
  const std::optional<BindingLifetime>& lifetime = report.bindingLifetime;
  // Perfdata format value;warn;crit;min: no thresholds and a minimum of 0, with U for a value that
  // is not known.
  return " binding_lifetime=" +
         figure(lifetime ? std::optional(lifetime->atLeastS) : std::nullopt) +
         ";;;0 binding_lifetime_max=" + figure(lifetime ? lifetime->atMostS : std::nullopt) +
         ";;;0";
}

std::string lifetimeNagios(const Report& report) {
  // Nothing is added without a range, and " so far" is added when the search was cut short.
  if (!report.bindingLifetime) return "";
  return ", binding lifetime " + rangeText(*report.bindingLifetime) +
         (finished(report, "--binding-lifetime") ? "" : " so far");
}

}  // namespace check
