#include "check/lifetime/lifetime_render.h"

#include <algorithm>
#include <cmath>

#include "check/render/format.h"

namespace check {

namespace {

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
  line += seconds(std::max(0.0, std::ceil(last.waitUntilS - elapsedS)));
  line += " s; so far ";
  line += last.soFar.atMostS || last.soFar.atLeastS > 0 ? rangeText(last.soFar)
                                                        : std::string("nothing known");
  return line;
}

std::string lifetimeText(const Report& report) {
  const std::string_view cut =
      finished(report, "--binding-lifetime") ? "" : " so far (not finished)";
  if (report.bindingLifetime) {
    return "binding lifetime: " + rangeText(*report.bindingLifetime) + std::string(cut) + "\n";
  }
  if (!report.bindingLifetimeRun) return "";
  if (!cut.empty()) return "binding lifetime: not finished, nothing known yet\n";
  if (report.bindingLifetimeRefused) return "binding lifetime: unknown (refused)\n";
  return "binding lifetime: unknown (no delay request acknowledged)\n";
}

void addLifetimeJson(const Report& report, nlohmann::json& object) {
  using nlohmann::json;
  if (!report.bindingLifetime) {
    object["binding_lifetime_s"] = nullptr;
    return;
  }
  const BindingLifetime& lifetime = *report.bindingLifetime;
  object["binding_lifetime_s"] = {{"at_least", lifetime.atLeastS},
                                  {"at_most", orNull(lifetime.atMostS)},
                                  {"uncertain", lifetime.uncertain}};
}

std::string lifetimeNagios(const Report& report) {
  if (!report.bindingLifetime) return "";
  return ", binding lifetime " + rangeText(*report.bindingLifetime) +
         (finished(report, "--binding-lifetime") ? "" : " so far");
}

}  // namespace check
