/*
 * Turns a finished check Report into three forms of output: human-readable text (a header, one
 * line per probe, binding-lifetime progress and a closing summary), a single compact JSON object,
 * and a one-line monitoring status with perfdata after a "|". The summary and the JSON and status
 * renderers take their statistics, mapped addresses, findings and verdict from statisticsOf,
 * mappedOf, findingsOf and verdictOf. Text shows an unmeasured value as a phrase or leaves it out,
 * JSON gives it as null, and perfdata gives it as a bare U. Bytes from the network are escaped by
 * printable in text and passed through the JSON dump's replace handler.
 */
#include "check/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "check/path_render.h"
#include "check/sip/sip_render.h"
#include "probe/endpoint_text.h"

namespace check {

namespace {

// snprintf writes at most 63 characters plus the terminator into this buffer and cuts anything
// longer, so every formatted number is bounded in length.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Three fixed decimals: 12.3456 gives "12.346".
std::string ms(double value) { return format("%.3f", value); }
// Three significant digits: 33.3333 gives "33.3", 100.0 gives "100" and 0.5 gives "0.5".
std::string percent(double value) { return format("%.3g", value); }
// Shortest %g form: 30.0 gives "30" and 1.5 gives "1.5".
std::string seconds(double value) { return format("%g", value); }

// To the decimals, as the nearest double to the decimal number: dividing
// (not multiplying by 0.001, itself inexact) keeps JSON's shortest form short,
// 0.287 rather than 0.28700000000000003.
double rounded(double value, int decimals) {
  // Example: rounded(0.28749, 3) scales by 1000 to 287.49, std::round gives 287 (halves go away
  // from zero), and 287 / 1000 is 0.287.
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  // The separator goes in only once text is non-empty, so {"a", "b"} gives "a, b" and an empty
  // list gives "".
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

std::string rangeText(const BindingLifetime& lifetime) {
  // With an upper bound of 60 and a lower bound of 30 this gives "between 30 and 60 s". Without an
  // upper bound it gives "longer than 30 s".
  const std::string range = lifetime.atMostS ? "between " + seconds(lifetime.atLeastS) + " and " +
                                                   seconds(*lifetime.atMostS) + " s"
                                             : "longer than " + seconds(lifetime.atLeastS) + " s";
  return lifetime.uncertain ? "uncertain, " + range + " (answers contradict each other)" : range;
}

// Each direction's figures in a line; a blank for what it cannot tell.
std::string mediaDirectionLine(const char* name, const MediaDirection& direction) {
  // Sent, received and loss are always printed. Each optional figure after them is appended only
  // when present, e.g. "upstream: 250 sent, 248 received, 0.8% loss, longest burst 2, jitter 1.204
  // ms, DSCP EF kept".
  std::string line = std::string(name) + ": " + std::to_string(direction.sent) + " sent, " +
                     std::to_string(direction.received) + " received, " +
                     percent(direction.lossPercent) + "% loss";
  if (direction.maxBurst) line += ", longest burst " + std::to_string(*direction.maxBurst);
  if (direction.duplicates) line += ", " + std::to_string(*direction.duplicates) + " duplicated";
  if (direction.reordered) line += ", " + std::to_string(*direction.reordered) + " reordered";
  if (direction.jitterMs) line += ", jitter " + ms(*direction.jitterMs) + " ms";
  // dscpKept has three states: absent prints "not told", true prints "kept", and false prints the
  // DSCP value seen, or 0 when none was recorded.
  if (direction.dscpKept) {
    line += *direction.dscpKept
                ? ", DSCP EF kept"
                : ", DSCP EF became " + std::to_string(direction.dscpSeen.value_or(0));
  } else {
    line += ", DSCP not told";
  }
  return line + "\n";
}

std::string mediaText(const MediaResult& media) {
  // The stream's length, once there was one.
  const std::string length =
      media.upstream.sent > 0 ? ", " + std::to_string(media.seconds) + " s" : std::string();
  std::string text = "media: " + std::string(mediaVerdictName(media.verdict)) + " (RTP from port " +
                     std::to_string(media.localPort) + " to port " +
                     std::to_string(media.serverPort) + length + ")\n";
  // Any verdict other than answered returns here, so the direction lines, RTT and call quality
  // appear only for a stream that got echoes.
  if (media.verdict != MediaVerdict::kAnswered) {
    // Without a cookie nothing was streamed.
    return text + (media.upstream.sent > 0
                       ? "  " + std::to_string(media.upstream.sent) + " sent, no echo came back\n"
                       : std::string("  the cookie request got no answer\n"));
  }
  text += "  " + mediaDirectionLine("upstream", media.upstream);
  text += "  " + mediaDirectionLine("downstream", media.downstream);
  if (media.rttMs) {
    text += "  rtt min/avg/max = " + ms(media.rttMs->min) + "/" + ms(media.rttMs->avg) + "/" +
            ms(media.rttMs->max) + " ms\n";
  }
  if (media.quality) {
    const CallQuality& quality = *media.quality;
    text += "  call: R " + format("%.1f", quality.rFactor) + ", MOS " +
            format("%.2f", quality.mos) + ", " + std::string(gradeName(quality.grade)) + "\n";
  }
  return text;
}

// Rounds before converting; jitter figures come here with 3 decimals. Without a value it gives
// JSON null.
nlohmann::json optionalJson(const std::optional<double>& value, int decimals) {
  return value ? nlohmann::json(rounded(*value, decimals)) : nlohmann::json(nullptr);
}

// One-argument form for any other optional: copies the value unrounded, or gives null.
template <typename T>
nlohmann::json optionalJson(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Without an echo only what the check itself sent is known: the responder's
// count of what it received, and of the echoes it sent, came with them.
nlohmann::json mediaDirectionJson(const MediaDirection& direction, bool measured, bool ours) {
  using nlohmann::json;
  // Unmeasured directions keep every key, as null, so the JSON shape does not change with the
  // verdict. Only the upstream count (ours true) is kept, because only the check's own sends are
  // known.
  if (!measured) {
    return {{"sent", ours ? json(direction.sent) : json(nullptr)},
            {"received", nullptr},
            {"loss_percent", nullptr},
            {"max_burst", nullptr},
            {"jitter_ms", nullptr},
            {"dscp_kept", nullptr},
            {"duplicates", nullptr},
            {"reordered", nullptr}};
  }
  return {{"sent", direction.sent},
          {"received", direction.received},
          {"loss_percent", rounded(direction.lossPercent, 2)},
          {"max_burst", optionalJson(direction.maxBurst)},
          {"jitter_ms", optionalJson(direction.jitterMs, 3)},
          {"dscp_kept", optionalJson(direction.dscpKept)},
          {"duplicates", optionalJson(direction.duplicates)},
          {"reordered", optionalJson(direction.reordered)}};
}

nlohmann::json mediaJson(const MediaResult& media) {
  using nlohmann::json;
  // Being measured only fills the direction objects; rtt_ms and the quality keys are filled
  // separately, from whether their optionals are present.
  const bool measured = media.verdict == MediaVerdict::kAnswered;
  json object = {{"verdict", mediaVerdictName(media.verdict)},
                 {"seconds", media.seconds},
                 {"local_port", media.localPort},
                 {"port", media.serverPort},
                 {"upstream", mediaDirectionJson(media.upstream, measured, true)},
                 {"downstream", mediaDirectionJson(media.downstream, measured, false)}};
  if (media.rttMs) {
    object["rtt_ms"] = {{"min", rounded(media.rttMs->min, 3)},
                        {"avg", rounded(media.rttMs->avg, 3)},
                        {"max", rounded(media.rttMs->max, 3)}};
  } else {
    object["rtt_ms"] = nullptr;
  }
  if (media.quality) {
    const CallQuality& quality = *media.quality;
    object["r_factor"] = rounded(quality.rFactor, 1);
    object["mos"] = rounded(quality.mos, 2);
    object["grade"] = gradeName(quality.grade);
    object["one_way_delay_ms"] = rounded(quality.oneWayDelayMs, 1);
    object["jitter_buffer_ms"] = rounded(quality.jitterBufferMs, 1);
  } else {
    // Keys are written as null rather than left out, so consumers always find them.
    for (const char* key : {"r_factor", "mos", "grade", "one_way_delay_ms", "jitter_buffer_ms"}) {
      object[key] = nullptr;
    }
  }
  return object;
}

// The call's MOS against its limits, the larger jitter, the worse loss.
std::string mediaPerfdata(const MediaResult& media, const Options& options) {
  const bool measured = media.verdict == MediaVerdict::kAnswered;
  // The larger of the two jitters, with an absent side counted as 0: upstream 2.5 and no
  // downstream gives 2.5. It is absent when neither side has a value or nothing was measured.
  const std::optional<double> jitter =
      measured && (media.upstream.jitterMs || media.downstream.jitterMs)
          ? std::optional<double>(std::max(media.upstream.jitterMs.value_or(0),
                                           media.downstream.jitterMs.value_or(0)))
          : std::nullopt;
  // Computed in every case but printed only when measured; otherwise the loss is U.
  const double loss = std::max(media.upstream.lossPercent, media.downstream.lossPercent);
  // Perfdata fields are value;warn;crit;min;max. A threshold written as "3.5:" means alert below
  // 3.5, as MOS gets worse as it falls, within 1 to 4.5. Jitter carries no thresholds, and loss is
  // bounded 0 to 100.
  return " mos=" + (media.quality ? format("%.2f", media.quality->mos) : std::string("U")) + ";" +
         format("%g", options.mosWarning) + ":;" + format("%g", options.mosCritical) +
         ":;1;4.5 jitter=" + (jitter ? ms(*jitter) + "ms" : std::string("U")) +
         " media_loss=" + (measured ? percent(loss) + "%" : std::string("U")) + ";;;0;100";
}

// True once either direction was tested; this gates the "alg:" lines in the summary.
bool algTested(const AlgResult& alg) {
  return alg.upstream != AlgState::kNotTested || alg.downstream != AlgState::kNotTested;
}

// "hop 3 (10.0.1.1)", or "hop 3" for one that did not say who it is.
std::string hopText(const Hop& hop) {
  // The address part is added only when the hop gave one.
  return "hop " + std::to_string(hop.ttl) +
         (hop.address ? " (" + probe::toText(*hop.address) + ")" : std::string());
}

// Traceroute's lines, one a TTL, with what ended the trace on the last.
std::string textTrace(const Trace& trace, const std::string& server) {
  // The header names the server's address text passed in, which textSummary takes from
  // report.address.
  std::string text = "trace to " + server + ":\n";
  for (const Hop& hop : trace.hops) {
    char ttl[8];
    // Right-aligned to three columns, so TTLs 1 and 12 line up.
    std::snprintf(ttl, sizeof ttl, "%3d", hop.ttl);
    text += "  ";
    text += ttl;
    // A silent hop shows only its TTL and a star, without address, time or remark.
    if (hop.outcome == HopOutcome::kSilent) {
      text += "  *\n";
      continue;
    }
    text += "  " + (hop.address ? probe::toText(*hop.address) : std::string("?"));
    if (hop.rttMs) text += "  " + ms(*hop.rttMs) + " ms";
    // Time-exceeded hops, the usual intermediate routers, get no remark beyond address and time.
    switch (hop.outcome) {
      case HopOutcome::kAnswered:
        text += "  the server answered";
        break;
      case HopOutcome::kRefused:
        text += "  the server refused (ICMP port unreachable)";
        break;
      case HopOutcome::kRejected:
        text += "  rejects the probe (ICMP port unreachable)";
        break;
      case HopOutcome::kProhibited:
        text += "  prohibits the probe (ICMP administratively prohibited)";
        break;
      case HopOutcome::kUnreachable:
        text += "  no way on (ICMP host or network unreachable)";
        break;
      case HopOutcome::kTimeExceeded:
      case HopOutcome::kSilent:
        break;
    }
    text += "\n";
  }
  // The trailer is printed only when the server never answered and the trace is empty or endsTrace
  // rejects its last hop's outcome.
  if (!reachedServer(trace) && (trace.hops.empty() || !endsTrace(trace.hops.back().outcome))) {
    text += "  no answer from the server within " + std::to_string(kMaxHops) + " hops\n";
  }
  return text;
}

// Example: 5.0 gives "timed out after 5 s (-t)".
std::string timeoutText(double afterS) { return "timed out after " + seconds(afterS) + " s (-t)"; }
// An absent value, a test that did not run, prints "not measured" instead of either word.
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
  // The three extra ALG tests always print a line, "not measured" included.
  text += "alg unparsable message (no CSeq): " + yesNo(alg.unparsablePassed, "passed", "dropped") +
          "\n";
  text += "alg media pinhole: " + yesNo(alg.mediaPinhole, "open", "closed") + "\n";
  text += "alg Content-Length: " + yesNo(alg.contentLengthOk, "consistent", "corrupted") + "\n";
  return text;
}

nlohmann::json optionalJson(const std::optional<bool>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Rewrites carry the raw bytes, not the printable form; the JSON dump handles invalid UTF-8. An
// empty list gives [], not null.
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

// Printable ASCII passes through except the backslash, which is escaped like the rest so every
// "\x" in the output is an escape. Example: the bytes a, \, b, CR give "a\x5cb\x0d".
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

// An answered probe shows its reply, or a byte count and truncated preview when isForeign says the
// reply is not a responder's. The time is appended in both cases.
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
      // Refusal and unreachability name the ICMP sender only when one was recorded.
      line += probe.offender.empty() ? ")" : " from " + probe.offender + ")";
      break;
    case Outcome::kRejected:
      // Rejection on the way always names the hop that sent the ICMP message.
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

// Each delay yields "N s <result>,". A delay past the end of results was never acknowledged.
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
    // An answer that came before its delay elapsed proves nothing about the binding, so it is
    // reported as no evidence, whatever answered says.
    if (result.earlyAfterS) {
      line += "answered early (after ";
      line += seconds(*result.earlyAfterS);
      line += " s): no evidence,";
    } else {
      // answered is three-state: absent means not acknowledged, true means the late answer
      // arrived, false means it was lost.
      line += !result.answered ? "not acknowledged," : *result.answered ? "answered," : "lost,";
    }
  }
  // Every piece ends in a comma, so the last one becomes the newline: "binding lifetime: 30 s
  // answered, 60 s lost\n".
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
  // Takes the last delay as the longest; no delays counts as 0.
  const double longest = round.delays.empty() ? 0 : round.delays.back();
  line += " s (up to ";
  // Upper time estimate: delays ending in 120 with a 2.5 s timeout give ceil(122.5), printed "up
  // to 123 s".
  line += seconds(std::ceil(longest + timeoutS));
  line += " s); so far ";
  // A range is known once there is an upper bound or a positive lower bound; before that the round
  // reports nothing.
  line += round.soFar.atMostS || round.soFar.atLeastS > 0 ? rangeText(round.soFar)
                                                          : std::string("nothing known");
  return line + "\n";
}

std::string textSummary(const Report& report, State state) {
  std::string text;
  // Counts, RTT and mapping are skipped after a DNS failure, an error, or a run without a
  // responder, where they would be empty or misleading.
  if (!report.dnsFailure && report.error.empty() && !report.noResponder) {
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
      // More than one mapped address means the mapping moved during the run.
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
  // A run that measured nothing still gets a line, so a lifetime test that ran is never silently
  // missing.
  if (report.bindingLifetime) {
    text += "binding lifetime: " + rangeText(*report.bindingLifetime) + "\n";
  } else if (report.bindingLifetimeRun) {
    text += "binding lifetime: unknown (no delay request acknowledged)\n";
  }
  if (report.trace) text += textTrace(*report.trace, report.address);
  if (report.nat) text += natText(*report.nat);
  if (report.sizes) text += sizesText(*report.sizes);
  if (report.media) text += mediaText(*report.media);
  if (report.sip) text += sipText(*report.sip);
  // Every finding prints, with advice on its own indented line when there is any.
  for (const Finding& finding : findingsOf(report)) {
    // What weighs on the state says so; an explanation needs no mark.
    text += "note: " + finding.text +
            (finding.severity == Severity::kInfo
                 ? std::string("\n")
                 : " [" + std::string(severityName(finding.severity)) + "]\n");
    if (!finding.advice.empty()) text += "  advice: " + finding.advice + "\n";
  }
  if (!report.error.empty()) text += "error: " + report.error + "\n";
  if (report.timedOutAfterS) {
    text += timeoutText(*report.timedOutAfterS) + ": what was measured until then\n";
  }
  // --sip alone probed no responder: its servers have their own verdicts.
  if (!report.noResponder) {
    text += "verdict: " + std::string(verdictName(verdictOf(report))) + "\n";
  }
  // The status line is always last, whatever else ran.
  text += "status: " + std::string(stateName(state)) + "\n";
  return text;
}

std::string renderJson(const Report& report, State state) {
  using nlohmann::json;
  // Statistics are computed even without a responder, so the counts are always present in the
  // JSON.
  const Statistics statistics = statisticsOf(report);
  json object;
  // Without a responder there is no target to name, so it is null.
  object["target"] = report.noResponder ? json(nullptr) : json(report.target);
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
  // mapping_changed follows the same rule as the text: more than one mapped address.
  object["mapped"] = mapped;
  object["mapping_changed"] = mapped.size() > 1;
  // alg is always present, with the state names, even when ALG was not tested.
  object["alg"] = {{"upstream", algStateName(report.alg.upstream)},
                   {"downstream", algStateName(report.alg.downstream)},
                   {"rewrites", rewritesJson(report.alg.rewrites)}};
  // Without --alg, the keys of the methods are absent.
  if (report.algMethods) {
    json& alg = object["alg"];
    const AlgMethods& methods = *report.algMethods;
    // Unlike the text, every method is listed, OPTIONS included.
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
    // at_most is null when only a lower bound is known.
    object["binding_lifetime_s"] = {
        {"at_least", lifetime.atLeastS},
        {"at_most", lifetime.atMostS ? json(*lifetime.atMostS) : json(nullptr)},
        {"uncertain", lifetime.uncertain}};
  } else {
    object["binding_lifetime_s"] = nullptr;
  }
  object["nat"] = report.nat ? natJson(*report.nat) : json(nullptr);
  object["sizes"] = report.sizes ? sizesJson(*report.sizes) : json(nullptr);
  // media is left out when not run, while nat, sizes and sip are always present as null.
  if (report.media) object["media"] = mediaJson(*report.media);
  object["sip"] = report.sip ? sipJson(*report.sip) : json(nullptr);
  // not_run appears only when something was skipped.
  if (!report.notRun.empty()) object["not_run"] = report.notRun;
  json probes = json::array();
  for (const ProbeResult& probe : report.probes) {
    // Indexed by Outcome's integer value, so this list must follow that enum's declaration order.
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
  // Only whether the run timed out; the text output also gives the seconds.
  object["timed_out"] = report.timedOutAfterS.has_value();
  if (report.trace) {
    json hops = json::array();
    for (const Hop& hop : report.trace->hops) {
      hops.push_back({{"ttl", hop.ttl},
                      {"address", hop.address ? json(probe::toText(*hop.address)) : json(nullptr)},
                      {"rtt_ms", hop.rttMs ? json(rounded(*hop.rttMs, 3)) : json(nullptr)},
                      {"outcome", hopOutcomeName(hop.outcome)}});
    }
    object["trace"] = hops;
  }
  // A reply is bytes, not always UTF-8: replace what is not, rather than fail.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// One status line: a prefix naming the state, an optional timeout note, the verdict with key
// figures and extras, the finding ids, then " |" and perfdata.
std::string renderNagios(const Report& report, State state, const Options& options) {
  const Statistics statistics = statisticsOf(report);
  std::string line = "DORODURUR " + std::string(stateName(state)) + " - " +
                     (report.timedOutAfterS ? timeoutText(*report.timedOutAfterS) + ", " : "");
  // A SIP-only run has no probe statistics, so its line holds only SIP text, the error, finding
  // ids and SIP perfdata, and returns early.
  if (report.noResponder) {
    // --sip alone: the servers' words, the findings, each transport's RTT.
    line += "sip " + (report.sip ? printable(report.sip->target) : std::string("not run"));
    if (!report.error.empty()) line += ": " + report.error;
    if (report.sip) line += sipNagios(*report.sip);
    for (const Finding& finding : findingsOf(report)) line += ", " + finding.id;
    line += " |";
    if (report.sip) line += sipPerfdata(*report.sip, options);
    return line + "\n";
  }
  line += std::string(verdictName(verdictOf(report)));
  // An error replaces the counts, RTT and mapping.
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
      // Methods the ALG left alone in both directions add nothing to the line.
      if (result.upstream == AlgState::kUnchanged && result.downstream == AlgState::kUnchanged) {
        continue;
      }
      line += ", ALG " + method.method + " upstream " + std::string(algStateName(result.upstream)) +
              " downstream " + std::string(algStateName(result.downstream));
    }
  }
  if (report.bindingLifetime) line += ", binding lifetime " + rangeText(*report.bindingLifetime);
  if (report.trace && !report.trace->hops.empty()) {
    const std::size_t hops = report.trace->hops.size();
    line += ", trace " + std::to_string(hops) + (hops == 1 ? " hop to " : " hops to ") +
            (reachedServer(*report.trace) ? std::string("the server")
                                          : hopText(report.trace->hops.back()));
  }
  if (report.nat) line += natNagios(*report.nat);
  if (report.sizes) line += sizesNagios(*report.sizes);
  if (report.sip) line += sipNagios(*report.sip);
  if (report.media) {
    line += ", media " + std::string(mediaVerdictName(report.media->verdict));
    if (report.media->quality) {
      line += ", MOS " + format("%.2f", report.media->quality->mos) + " (" +
              std::string(gradeName(report.media->quality->grade)) + ")";
    }
  }
  // A finding whose id equals the verdict name is skipped, so the line does not say it twice.
  const std::string_view verdict = verdictName(verdictOf(report));
  for (const Finding& finding : findingsOf(report)) {
    if (finding.id != verdict) line += ", " + finding.id;
  }
  // The labels ping checks use, so that existing graphs pick them up; an
  // undetermined value is a bare U, as the plugin guidelines write it.
  line += " | rta=" + (statistics.rttMs ? ms(statistics.rttMs->avg) + "ms" : std::string("U")) +
          ";" + ms(options.warning.rttMs) + ";" + ms(options.critical.rttMs) + ";0";
  // Loss is U when nothing was sent, because a percentage of zero probes means nothing. Example:
  // "pl=25%;20;60;0;100".
  line +=
      " pl=" + (statistics.sent > 0 ? percent(statistics.lossPercent) + "%" : std::string("U")) +
      ";" + percent(options.warning.lossPercent) + ";" + percent(options.critical.lossPercent) +
      ";0;100";
  if (report.sizes) line += sizesPerfdata(*report.sizes);
  // Media and SIP perfdata follow, each only when that part ran.
  if (report.media) line += mediaPerfdata(*report.media, options);
  if (report.sip) line += sipPerfdata(*report.sip, options);
  return line + "\n";
}

}  // namespace check
