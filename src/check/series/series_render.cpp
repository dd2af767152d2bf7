/*
 * Turns a report's probe series into every form a run shows: a header and a line per probe as each
 * ends, a text summary, JSON fields, a status-line fragment and performance data. Each summary
 * form recomputes the figures with judgeSeries over report.probes and takes the distinct
 * server-seen addresses from mappedOf, so the forms agree on counts. Where the responder reported
 * its limits, probesLimited and networkSeries split the loss between that limit and the network.
 */
#include "check/series/series_render.h"

#include <optional>

#include "check/render/format.h"
#include "check/report/verdict.h"

namespace check {

// The plural follows the count: options.count 1 gives "1 probe", 4 gives "4 probes", after "CHECK
// target (address) from port N: ".
std::string textHeader(const Report& report, const Options& options, int localPort) {
  return "CHECK " + report.target + " (" + report.address + ") from port " +
         std::to_string(localPort) + ": " + std::to_string(options.count) +
         (options.count == 1 ? " probe\n" : " probes\n");
}

std::string textProbeLine(const ProbeResult& probe, int seq, double timeoutS) {
  std::string line = "seq=" + std::to_string(seq) + " ";
  switch (probe.outcome) {
    case Outcome::kAnswered:
      // A foreign reply is an answer with no mapped address parsed from it, so only its size and
      // its first 32 bytes are shown. A 500-byte reply shows 32 printable bytes, then "...".
      if (isForeign(probe)) {
        // Whatever answers may send kilobytes: its first bytes tell what it is.
        constexpr std::size_t kShown = 32;
        line += "not a probe responder's reply (" + std::to_string(probe.reply.size()) +
                " bytes): " + printable(probe.reply.substr(0, kShown)) +
                (probe.reply.size() > kShown ? "..." : "");
      } else {
        line += printable(probe.reply);
      }
      // Both kinds of answer get the round trip, so a foreign reply is still timed.
      line += " time=" + ms(probe.rttMs) + " ms";
      break;
    case Outcome::kSilent:
      line += "no reply within " + seconds(timeoutS) + " s";
      break;
    case Outcome::kRefused:
      line += "refused (ICMP port unreachable";
      // With no known sender the parenthesis closes bare, as "refused (ICMP port unreachable)".
      line += probe.offender.empty() ? ")" : " from " + probe.offender + ")";
      break;
    case Outcome::kRejected:
      // exchangeProbe sets kRejected only when the report's sender is known and is not the server,
      // so the sender is named here without an empty check.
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

std::string seriesText(const Report& report) {
  // A run that could not probe at all (no responder, a DNS failure, an error) gets no summary
  // block.
  if (report.noResponder || report.dnsFailure || !report.error.empty()) return "";
  const Statistics statistics = judgeSeries(report.probes);
  std::string text = "--- " + report.target + " check ---\n";
  text += std::to_string(statistics.sent) + " sent, " + std::to_string(statistics.received) +
          " received, " + percent(statistics.lossPercent) + "% loss";
  // The note appears only when probesLimited has a value above zero. Its percentage is
  // networkSeries' loss, the share not put down to the limit.
  if (const std::optional<int> limited = probesLimited(report); limited && *limited > 0) {
    text += " (" + std::to_string(*limited) +
            " the responder's limit: " + percent(networkSeries(report).lossPercent) +
            "% lost on the way)";
  }
  text += "\n";
  // rttMs is empty when no probe was answered, and then the rtt line is left out.
  if (statistics.rttMs) {
    const RttFigures& rtt = *statistics.rttMs;
    text += "rtt min/avg/max/mdev = " + ms(rtt.min) + "/" + ms(rtt.avg) + "/" + ms(rtt.max) + "/" +
            ms(rtt.mdev) + " ms\n";
  }
  const std::vector<std::string> mapped = mappedOf(report.probes);
  if (!mapped.empty()) {
    // More than one distinct mapped address means the server saw this source change during the
    // series.
    text += "mapped " + joined(mapped) + (mapped.size() > 1 ? " (changed)\n" : " (unchanged)\n");
  }
  return text;
}

void addSeriesJson(const Report& report, nlohmann::json& object) {
  using nlohmann::json;
  const Statistics statistics = judgeSeries(report.probes);
  object["sent"] = statistics.sent;
  object["received"] = statistics.received;
  // Loss is rounded to two decimal places, and the round trips below are rounded to three.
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
  const std::vector<std::string> mapped = mappedOf(report.probes);
  object["mapped"] = mapped;
  object["mapping_changed"] = mapped.size() > 1;
  json probes = json::array();
  for (const ProbeResult& probe : report.probes) {
    // Indexed by the enum's value, so this order must stay that of Outcome's declaration.
    static constexpr const char* kOutcome[] = {"answered",    "silent",   "refused",
                                               "unreachable", "rejected", "prohibited"};
    json entry = {{"outcome",
                   isForeign(probe) ? "foreign-reply" : kOutcome[static_cast<int>(probe.outcome)]}};
    if (probe.outcome == Outcome::kAnswered) {
      entry["rtt_ms"] = rounded(probe.rttMs, 3);
      entry["reply"] = probe.reply;
    }
    // The "from" key appears only when an ICMP report's sender is known.
    if (!probe.offender.empty()) entry["from"] = probe.offender;
    probes.push_back(entry);
  }
  object["probes"] = probes;
  if (report.responderLimits) {
    const probe::LimitDrops& dropped = report.responderLimits->dropped;
    object["responder_limits"] = {
        {"per_source", dropped.perSource},
        {"overall", dropped.overall},
        {"pending", dropped.pending},
        {"cookies", dropped.cookies},
        {"media", dropped.media},
        {"probes_limited", *probesLimited(report)},
        {"network_loss_percent", rounded(networkSeries(report).lossPercent, 2)}};
  } else {
    object["responder_limits"] = nullptr;
  }
}

std::string seriesNagios(const Report& report) {
  // An error replaces all the figures with ": " and the error's text.
  if (!report.error.empty()) return ": " + report.error;
  const Statistics statistics = judgeSeries(report.probes);
  std::string line = ", " + std::to_string(statistics.received) + "/" +
                     std::to_string(statistics.sent) + " received, " +
                     percent(statistics.lossPercent) + "% loss";
  if (const std::optional<int> limited = probesLimited(report); limited && *limited > 0) {
    line += " (" + std::to_string(*limited) + " the responder's limit)";
  }
  // The status line carries only the average round trip, not min, max or mdev.
  if (statistics.rttMs) line += ", rtt avg " + ms(statistics.rttMs->avg) + " ms";
  const std::vector<std::string> mapped = mappedOf(report.probes);
  if (!mapped.empty()) line += ", mapped " + joined(mapped);
  if (mapped.size() > 1) line += " (changed)";
  return line;
}

std::string seriesPerfdata(const Report& report, const Options& options) {
  const Statistics statistics = judgeSeries(report.probes);
  // The labels ping checks use, so that existing graphs pick them up; an
  // undetermined value is a bare U, as the plugin guidelines write it.
  std::string line =
      " | rta=" + (statistics.rttMs ? ms(statistics.rttMs->avg) + "ms" : std::string("U")) + ";" +
      ms(options.warning.rttMs) + ";" + ms(options.critical.rttMs) + ";0";
  // pl has the loss percentage, its warning and critical thresholds, a minimum of 0 and a maximum
  // of 100. It is U when nothing was sent.
  line +=
      " pl=" + (statistics.sent > 0 ? percent(statistics.lossPercent) + "%" : std::string("U")) +
      ";" + percent(options.warning.lossPercent) + ";" + percent(options.critical.lossPercent) +
      ";0;100";
  return line;
}

}  // namespace check
