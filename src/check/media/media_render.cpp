/*
 * Shows a report's media result in four forms: the text lines, the JSON object "media", the words
 * of the status line, and the performance data. Each form gives an empty string, or leaves the
 * JSON untouched, when the report has no media result. Only the answered verdict counts as
 * measured. For any other verdict the text stops after the verdict's own line, the JSON direction
 * figures are null, and the jitter and loss in perfdata are U. The call's rating appears wherever
 * the result carries a quality.
 */
#include "check/media/media_render.h"

#include <algorithm>

#include "check/render/format.h"

namespace check {

namespace {

// Each direction's figures in a line; a blank for what it cannot tell.
std::string mediaDirectionLine(const char* name, const MediaDirection& direction) {
  // Optional figures are added only when present, so the line grows with what the echoes told.
  std::string line = std::string(name) + ": " + std::to_string(direction.sent) + " sent, " +
                     std::to_string(direction.received) + " received, " +
                     percent(direction.lossPercent) + "% loss";
  if (direction.maxBurst) line += ", longest burst " + std::to_string(*direction.maxBurst);
  if (direction.duplicates) line += ", " + std::to_string(*direction.duplicates) + " duplicated";
  if (direction.reordered) line += ", " + std::to_string(*direction.reordered) + " reordered";
  if (direction.jitterMs) line += ", jitter " + ms(*direction.jitterMs) + " ms";
  if (direction.discarded) {
    line += ", " + std::to_string(*direction.discarded) + " too late for the jitter buffer (" +
            percent(direction.discardPercent.value_or(0)) + "%)";
  }
  // DSCP has three states: kept, re-marked (shown with the value seen, 0 when unset), or never
  // told.
  if (direction.dscpKept) {
    line += *direction.dscpKept
                ? ", DSCP EF kept"
                : ", DSCP EF became " + std::to_string(direction.dscpSeen.value_or(0));
  } else {
    line += ", DSCP not told";
  }
  return line + "\n";
}

// Without an echo only what the check itself sent is known: the responder's
// count of what it received, and of the echoes it sent, came with them.
nlohmann::json mediaDirectionJson(const MediaDirection& direction, bool measured, bool ours) {
  using nlohmann::json;
  // Every key stays present with a null value, so the object has the same shape whether or not it
  // was measured; only the upstream count sent by the check keeps its number.
  if (!measured) {
    return {{"sent", ours ? json(direction.sent) : json(nullptr)},
            {"received", nullptr},
            {"loss_percent", nullptr},
            {"max_burst", nullptr},
            {"jitter_ms", nullptr},
            {"dscp_kept", nullptr},
            {"duplicates", nullptr},
            {"reordered", nullptr},
            {"discarded", nullptr},
            {"discard_percent", nullptr}};
  }
  // Percentages are rounded to two decimals and jitter to three; absent optionals become null.
  return {{"sent", direction.sent},
          {"received", direction.received},
          {"loss_percent", rounded(direction.lossPercent, 2)},
          {"max_burst", orNull(direction.maxBurst)},
          {"jitter_ms", orNull(direction.jitterMs, 3)},
          {"dscp_kept", orNull(direction.dscpKept)},
          {"duplicates", orNull(direction.duplicates)},
          {"reordered", orNull(direction.reordered)},
          {"discarded", orNull(direction.discarded)},
          {"discard_percent", orNull(direction.discardPercent, 2)}};
}

}  // namespace

std::string mediaText(const Report& report) {
  if (!report.media) return "";
  const MediaResult& media = *report.media;
  // The stream's length, once there was one.
  const std::string length =
      media.upstream.sent > 0 ? ", " + std::to_string(media.seconds) + " s" : std::string();
  std::string text = "media: " + std::string(mediaVerdictName(media.verdict)) + " (RTP from port " +
                     std::to_string(media.localPort) + " to port " +
                     std::to_string(media.serverPort) + length + ")\n";
  // The verdicts that measured nothing return after one extra line. Invalid comes first, then the
  // three busy cases in the same order the findings use, then the rest.
  if (media.verdict == MediaVerdict::kInvalid) {
    return text + "  " + std::to_string(media.upstream.sent) + " sent, " +
           std::to_string(media.invalidEchoes) + " echoes back, none a responder's\n";
  }
  if (media.verdict == MediaVerdict::kResponderBusy && media.mediaLimited) {
    return text + "  the responder's session limits refused " +
           std::to_string(*media.mediaLimited) +
           " media packets from this address in the last minute: try again in a minute\n";
  }
  if (media.verdict == MediaVerdict::kResponderBusy && !media.busySeconds) {
    return text + "  the responder's cookie limits dropped " +
           std::to_string(media.cookiesLimited.value_or(0)) +
           " requests from this address in the last minute: try again in a minute\n";
  }
  if (media.verdict == MediaVerdict::kResponderBusy) {
    return text +
           "  the responder was busy (no media session free for this source): try again in " +
           std::to_string(media.busySeconds.value_or(0)) + " s\n";
  }
  // A one-way stream of 500 packets reads "500 sent, no echo came back". A verdict reached before
  // any streaming has 0 sent and reads as an unanswered cookie request.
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
  // The wait for a busy session can come before an answered stream, so it is shown alongside the
  // figures.
  if (media.busyWaitedS > 0) {
    text += "  waited " + formatted("%.0f", media.busyWaitedS) +
            " s for the busy responder's session to free\n";
  }
  if (media.stoppedAfterMs) {
    text += "  audio stops after " + formatted("%.1f", *media.stoppedAfterMs / 1000) + " s\n";
  }
  if (media.invalidEchoes > 0) {
    text += "  " + std::to_string(media.invalidEchoes) + " invalid echoes, not believed\n";
  }
  if (media.quality) {
    const CallQuality& quality = *media.quality;
    text += "  call: R " + formatted("%.1f", quality.rFactor) + ", MOS " +
            formatted("%.2f", quality.mos) + ", " + std::string(gradeName(quality.grade)) + "\n";
  }
  return text;
}

void addMediaJson(const Report& report, nlohmann::json& out) {
  using nlohmann::json;
  // Absent without --media.
  if (!report.media) return;
  const MediaResult& media = *report.media;
  // Only an answered stream gives the direction objects their figures.
  const bool measured = media.verdict == MediaVerdict::kAnswered;
  json object = {
      {"verdict", mediaVerdictName(media.verdict)},
      {"seconds", media.seconds},
      {"local_port", media.localPort},
      {"port", media.serverPort},
      {"upstream", mediaDirectionJson(media.upstream, measured, true)},
      {"downstream", mediaDirectionJson(media.downstream, measured, false)},
      {"invalid_echoes", media.invalidEchoes},
      {"busy_s", orNull(media.busySeconds)},
      {"busy_waited_s", rounded(media.busyWaitedS, 1)},
      {"stopped_after_s",
       media.stoppedAfterMs ? json(rounded(*media.stoppedAfterMs / 1000, 2)) : json(nullptr)}};
  // rtt_ms and the five quality keys are always written, null when missing, so consumers find
  // every key in every run.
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
    for (const char* key : {"r_factor", "mos", "grade", "one_way_delay_ms", "jitter_buffer_ms"}) {
      object[key] = nullptr;
    }
  }
  out["media"] = object;
}

// The call's MOS against its limits, the larger jitter, the worse loss.
std::string mediaPerfdata(const Report& report, const Options& options) {
  if (!report.media) return "";
  const MediaResult& media = *report.media;
  const bool measured = media.verdict == MediaVerdict::kAnswered;
  // Jitter is reported only when measured and told in at least one direction; it is the larger of
  // the two, with a missing side taken as 0.
  const std::optional<double> jitter =
      measured && (media.upstream.jitterMs || media.downstream.jitterMs)
          ? std::optional<double>(std::max(media.upstream.jitterMs.value_or(0),
                                           media.downstream.jitterMs.value_or(0)))
          : std::nullopt;
  // Loss is the worse of the two directions, and is only printed when measured.
  const double loss = std::max(media.upstream.lossPercent, media.downstream.lossPercent);
  // The limits are written as "W:" and "C:", the ranges that alert below W and C; MOS runs from 1
  // to 4.5 and loss from 0 to 100.
  return " mos=" + (media.quality ? formatted("%.2f", media.quality->mos) : std::string("U")) +
         ";" + formatted("%g", options.mosWarning) + ":;" + formatted("%g", options.mosCritical) +
         ":;1;4.5 jitter=" + (jitter ? ms(*jitter) + "ms" : std::string("U")) +
         " media_loss=" + (measured ? percent(loss) + "%" : std::string("U")) + ";;;0;100";
}

std::string mediaNagios(const Report& report) {
  if (!report.media) return "";
  std::string line = ", media " + std::string(mediaVerdictName(report.media->verdict));
  // The score and grade are added only when a rating was made.
  if (report.media->quality) {
    line += ", MOS " + formatted("%.2f", report.media->quality->mos) + " (" +
            std::string(gradeName(report.media->quality->grade)) + ")";
  }
  return line;
}

}  // namespace check
