#include "check/render.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace check {

namespace {

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string ms(double value) { return format("%.3f", value); }
std::string percent(double value) { return format("%.3g", value); }
std::string seconds(double value) { return format("%g", value); }

// To the decimals, as the nearest double to the decimal number: dividing
// (not multiplying by 0.001, itself inexact) keeps JSON's shortest form short,
// 0.287 rather than 0.28700000000000003.
double rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

std::string rangeText(const BindingLifetime& lifetime) {
  if (!lifetime.atMostS) return "longer than " + seconds(lifetime.atLeastS) + " s";
  return "between " + seconds(lifetime.atLeastS) + " and " + seconds(*lifetime.atMostS) + " s";
}

bool algTested(const AlgResult& alg) {
  return alg.upstream != AlgState::kNotTested || alg.downstream != AlgState::kNotTested;
}

std::string yesNo(const std::optional<bool>& value, const char* yes, const char* no) {
  if (!value) return "not measured";
  return *value ? yes : no;
}

// The OPTIONS is the report's alg, printed above.
std::string textAlgMethods(const AlgMethods& alg) {
  std::string text;
  for (const AlgMethodReport& method : alg.methods) {
    if (method.method == "OPTIONS") continue;
    text += "alg " + method.method + ": upstream " +
            std::string(algStateName(method.result.upstream)) + ", downstream " +
            std::string(algStateName(method.result.downstream)) + "\n";
    for (const Rewrite& rewrite : method.result.rewrites) {
      text += "  " + rewrite.direction + " " + rewrite.header + ": \"" + printable(rewrite.sent) +
              "\" became \"" + printable(rewrite.seen) + "\"\n";
    }
  }
  text += "alg unparsable message (no CSeq): " + yesNo(alg.unparsablePassed, "passed", "dropped") +
          "\n";
  text += "alg media pinhole: " + yesNo(alg.mediaPinhole, "open", "closed") + "\n";
  text += "alg Content-Length: " + yesNo(alg.contentLengthOk, "consistent", "corrupted") + "\n";
  return text;
}

nlohmann::json optionalJson(const std::optional<bool>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json rewritesJson(const std::vector<Rewrite>& list) {
  nlohmann::json rewrites = nlohmann::json::array();
  for (const Rewrite& rewrite : list) {
    rewrites.push_back({{"direction", rewrite.direction},
                        {"header", rewrite.header},
                        {"sent", rewrite.sent},
                        {"seen", rewrite.seen}});
  }
  return rewrites;
}

}  // namespace

std::string printable(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    }
  }
  return text;
}

std::string textHeader(const Report& report, const Options& options, int localPort) {
  return "CHECK " + report.target + " (" + report.address + ") from port " +
         std::to_string(localPort) + ": " + std::to_string(options.count) +
         (options.count == 1 ? " probe\n" : " probes\n");
}

std::string textProbeLine(const ProbeResult& probe, int seq, double timeoutS) {
  std::string line = "seq=" + std::to_string(seq) + " ";
  switch (probe.outcome) {
    case Outcome::kAnswered:
      if (isForeign(probe)) {
        // Whatever answers may send kilobytes: its first bytes tell what it is.
        constexpr std::size_t kShown = 32;
        line += "not a probe responder's reply (" + std::to_string(probe.reply.size()) +
                " bytes): " + printable(probe.reply.substr(0, kShown)) +
                (probe.reply.size() > kShown ? "..." : "");
      } else {
        line += printable(probe.reply);
      }
      line += " time=" + ms(probe.rttMs) + " ms";
      break;
    case Outcome::kSilent:
      line += "no reply within " + seconds(timeoutS) + " s";
      break;
    case Outcome::kRefused:
      line += "refused (ICMP port unreachable";
      line += probe.offender.empty() ? ")" : " from " + probe.offender + ")";
      break;
    case Outcome::kRejected:
      line += "rejected by " + probe.offender + " on the way (ICMP port unreachable)";
      break;
    case Outcome::kProhibited:
      line += "prohibited (ICMP administratively prohibited";
      line += probe.offender.empty() ? "" : " from " + probe.offender;
      line += ": a firewall forbids it)";
      break;
    case Outcome::kUnreachable:
      line += "unreachable (ICMP host or network unreachable";
      line += probe.offender.empty() ? ")" : " from " + probe.offender + ")";
      break;
  }
  return line + "\n";
}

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

std::string textSummary(const Report& report, State state) {
  std::string text;
  if (!report.dnsFailure && report.error.empty()) {
    const Statistics statistics = statisticsOf(report);
    text += "--- " + report.target + " check ---\n";
    text += std::to_string(statistics.sent) + " sent, " + std::to_string(statistics.received) +
            " received, " + percent(statistics.lossPercent) + "% loss\n";
    if (statistics.rttMs) {
      const RttFigures& rtt = *statistics.rttMs;
      text += "rtt min/avg/max/mdev = " + ms(rtt.min) + "/" + ms(rtt.avg) + "/" + ms(rtt.max) +
              "/" + ms(rtt.mdev) + " ms\n";
    }
    const std::vector<std::string> mapped = mappedOf(report);
    if (!mapped.empty()) {
      text += "mapped " + joined(mapped) + (mapped.size() > 1 ? " (changed)\n" : " (unchanged)\n");
    }
  }
  if (algTested(report.alg)) {
    text += "alg: upstream " + std::string(algStateName(report.alg.upstream)) + ", downstream " +
            std::string(algStateName(report.alg.downstream)) + "\n";
    for (const Rewrite& rewrite : report.alg.rewrites) {
      text += "  " + rewrite.direction + " " + rewrite.header + ": \"" + printable(rewrite.sent) +
              "\" became \"" + printable(rewrite.seen) + "\"\n";
    }
  }
  if (report.algMethods) text += textAlgMethods(*report.algMethods);
  if (report.bindingLifetime) {
    text += "binding lifetime: " + rangeText(*report.bindingLifetime) + "\n";
  } else if (report.bindingLifetimeRun) {
    text += "binding lifetime: unknown (no delay request acknowledged)\n";
  }
  for (const Finding& finding : findingsOf(report)) {
    text += "note: " + finding.text + "\n";
    if (!finding.advice.empty()) text += "  advice: " + finding.advice + "\n";
  }
  if (!report.error.empty()) text += "error: " + report.error + "\n";
  text += "verdict: " + std::string(verdictName(verdictOf(report))) + "\n";
  text += "status: " + std::string(stateName(state)) + "\n";
  return text;
}

std::string renderJson(const Report& report, State state) {
  using nlohmann::json;
  const Statistics statistics = statisticsOf(report);
  json object;
  object["target"] = report.target;
  object["address"] = report.address.empty() ? json(nullptr) : json(report.address);
  object["verdict"] = verdictName(verdictOf(report));
  object["status"] = stateName(state);
  object["sent"] = statistics.sent;
  object["received"] = statistics.received;
  object["loss_percent"] = rounded(statistics.lossPercent, 2);
  if (statistics.rttMs) {
    const RttFigures& rtt = *statistics.rttMs;
    object["rtt_ms"] = {{"min", rounded(rtt.min, 3)},
                        {"avg", rounded(rtt.avg, 3)},
                        {"max", rounded(rtt.max, 3)},
                        {"mdev", rounded(rtt.mdev, 3)}};
  } else {
    object["rtt_ms"] = nullptr;
  }
  const std::vector<std::string> mapped = mappedOf(report);
  object["mapped"] = mapped;
  object["mapping_changed"] = mapped.size() > 1;
  object["alg"] = {{"upstream", algStateName(report.alg.upstream)},
                   {"downstream", algStateName(report.alg.downstream)},
                   {"rewrites", rewritesJson(report.alg.rewrites)}};
  // Without --alg, the keys of the methods are absent.
  if (report.algMethods) {
    json& alg = object["alg"];
    const AlgMethods& methods = *report.algMethods;
    alg["methods"] = json::object();
    for (const AlgMethodReport& method : methods.methods) {
      alg["methods"][method.method] = {{"upstream", algStateName(method.result.upstream)},
                                       {"downstream", algStateName(method.result.downstream)},
                                       {"rewrites", rewritesJson(method.result.rewrites)}};
    }
    alg["unparsable_passed"] = optionalJson(methods.unparsablePassed);
    alg["media_pinhole"] = optionalJson(methods.mediaPinhole);
    alg["content_length_ok"] = optionalJson(methods.contentLengthOk);
  }
  if (report.bindingLifetime) {
    const BindingLifetime& lifetime = *report.bindingLifetime;
    object["binding_lifetime_s"] = {
        {"at_least", lifetime.atLeastS},
        {"at_most", lifetime.atMostS ? json(*lifetime.atMostS) : json(nullptr)}};
  } else {
    object["binding_lifetime_s"] = nullptr;
  }
  json probes = json::array();
  for (const ProbeResult& probe : report.probes) {
    static constexpr const char* kOutcome[] = {"answered",    "silent",   "refused",
                                               "unreachable", "rejected", "prohibited"};
    json entry = {{"outcome",
                   isForeign(probe) ? "foreign-reply" : kOutcome[static_cast<int>(probe.outcome)]}};
    if (probe.outcome == Outcome::kAnswered) {
      entry["rtt_ms"] = rounded(probe.rttMs, 3);
      entry["reply"] = probe.reply;
    }
    if (!probe.offender.empty()) entry["from"] = probe.offender;
    probes.push_back(entry);
  }
  object["probes"] = probes;
  json findings = json::array();
  for (const Finding& finding : findingsOf(report)) {
    findings.push_back({{"id", finding.id},
                        {"severity", severityName(finding.severity)},
                        {"text", finding.text},
                        {"advice", finding.advice.empty() ? json(nullptr) : json(finding.advice)}});
  }
  object["findings"] = findings;
  object["error"] = report.error.empty() ? json(nullptr) : json(report.error);
  // A reply is bytes, not always UTF-8: replace what is not, rather than fail.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string renderNagios(const Report& report, State state, const Options& options) {
  const Statistics statistics = statisticsOf(report);
  std::string line = "DORODURUR " + std::string(stateName(state)) + " - " +
                     std::string(verdictName(verdictOf(report)));
  if (!report.error.empty()) {
    line += ": " + report.error;
  } else {
    line += ", " + std::to_string(statistics.received) + "/" + std::to_string(statistics.sent) +
            " received, " + percent(statistics.lossPercent) + "% loss";
    if (statistics.rttMs) line += ", rtt avg " + ms(statistics.rttMs->avg) + " ms";
    const std::vector<std::string> mapped = mappedOf(report);
    if (!mapped.empty()) line += ", mapped " + joined(mapped);
    if (mapped.size() > 1) line += " (changed)";
  }
  for (const Rewrite& rewrite : report.alg.rewrites) {
    line += ", ALG rewrote " + rewrite.direction + " " + rewrite.header;
  }
  if (report.algMethods) {
    for (const AlgMethodReport& method : report.algMethods->methods) {
      if (method.method == "OPTIONS") continue;  // its rewrites are above
      const AlgResult& result = method.result;
      if (result.upstream == AlgState::kUnchanged && result.downstream == AlgState::kUnchanged) {
        continue;
      }
      line += ", ALG " + method.method + " upstream " + std::string(algStateName(result.upstream)) +
              " downstream " + std::string(algStateName(result.downstream));
    }
  }
  if (report.bindingLifetime) line += ", binding lifetime " + rangeText(*report.bindingLifetime);
  const std::string_view verdict = verdictName(verdictOf(report));
  for (const Finding& finding : findingsOf(report)) {
    if (finding.id != verdict) line += ", " + finding.id;
  }
  // The labels ping checks use, so that existing graphs pick them up; an
  // undetermined value is a bare U, as the plugin guidelines write it.
  line += " | rta=" + (statistics.rttMs ? ms(statistics.rttMs->avg) + "ms" : std::string("U")) +
          ";" + ms(options.warning.rttMs) + ";" + ms(options.critical.rttMs) + ";0";
  line +=
      " pl=" + (statistics.sent > 0 ? percent(statistics.lossPercent) + "%" : std::string("U")) +
      ";" + percent(options.warning.lossPercent) + ";" + percent(options.critical.lossPercent) +
      ";0;100";
  return line + "\n";
}

}  // namespace check
