#include "check/lifetime/lifetime_render.h"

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

std::string textLifetimeRound(const LifetimeRound& round) {
  std::string line = "binding lifetime:";
  for (std::size_t i = 0; i < round.delays.size(); ++i) {
    // Appended piece by piece: "text" + std::string&& trips GCC 12's -Wrestrict.
    line += ' ';
    line += std::to_string(round.delays[i]);
    line += " s ";
    if (i >= round.results.size()) {
      line += "not acknowledged,";
      continue;
    }
    const DelayResult& result = round.results[i];
    if (result.earlyAfterS) {
      line += "answered early (after ";
      line += seconds(*result.earlyAfterS);
      line += " s): no evidence,";
    } else {
      line += !result.answered ? "not acknowledged," : *result.answered ? "answered," : "lost,";
    }
  }
  line.back() = '\n';
  return line;
}

std::string lifetimeProgress(const LifetimeRound& round, double timeoutS) {
  std::string line = "binding lifetime: round ";
  line += std::to_string(round.number);
  line += ", delays";
  for (const unsigned delay : round.delays) {
    line += ' ';
    line += std::to_string(delay);
  }
  const double longest = round.delays.empty() ? 0 : round.delays.back();
  line += " s (up to ";
  line += seconds(std::ceil(longest + timeoutS));
  line += " s); so far ";
  line += round.soFar.atMostS || round.soFar.atLeastS > 0 ? rangeText(round.soFar)
                                                          : std::string("nothing known");
  return line + "\n";
}

std::string lifetimeText(const Report& report) {
  if (report.bindingLifetime)
    return "binding lifetime: " + rangeText(*report.bindingLifetime) + "\n";
  if (report.bindingLifetimeRun)
    return "binding lifetime: unknown (no delay request acknowledged)\n";
  return "";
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
  return report.bindingLifetime ? ", binding lifetime " + rangeText(*report.bindingLifetime) : "";
}

}  // namespace check
