/*
 * Turns a report's media result into findings appended to the caller's vector, and adds nothing
 * when the report has no media result. addMediaFindings adds at most one finding for the verdict,
 * chosen by the switch. After that, each of these checks adds its own finding: invalid echoes, a
 * stream that stopped part-way, the call's rating graded against the report's MOS limits, and a
 * DSCP re-marking in either direction. adviceFor gives the rating finding its advice text, and
 * addDscpFinding judges one direction a call.
 */
#include "check/media/media_findings.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace check {

namespace {

// Formats with the given number of decimals, so fixed(3.456, 1) gives "3.5"; snprintf writes at
// most the 32 bytes of the buffer and cuts a longer text short.
std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// What costs the call the most, as something to do; "" for a good call.
std::string adviceFor(const CallQuality& quality) {
  // A good call gets empty advice; for the rest, loss is blamed before delay, and delay before
  // jitter.
  if (quality.grade == Grade::kGood) return "";
  constexpr double kTellingLossPercent = 1;
  constexpr double kLongDelayMs = 150;  // G.114: most calls are fine below
  // At 1% loss or more, loss is blamed even on a long path: 2% loss at 200 ms one way gets the
  // loss advice, not the delay one.
  if (quality.lossPercent >= kTellingLossPercent) {
    return "the loss costs the call the most: look for a full uplink, Wi-Fi or a busy router "
           "on the way, and give voice priority (DSCP EF) on the access link";
  }
  if (quality.oneWayDelayMs >= kLongDelayMs) {
    return "the delay costs the call the most: a server nearer the callers, a shorter route (no "
           "VPN detour), or less buffering on the way";
  }
  // Reached only when the grade is below good, loss is under 1% and delay is under 150 ms, so
  // jitter is what is left to blame.
  return "the jitter costs the call the most (the buffer it needs adds delay): give voice "
         "priority (DSCP EF) on the access link, and keep bulk traffic from filling it";
}

void addDscpFinding(const char* way, const MediaDirection& direction,
                    std::vector<Finding>& findings) {
  // An empty dscpKept, where the direction told nothing, counts as kept: only a re-marking that
  // was seen adds a finding, and an unset dscpSeen prints as 0.
  if (direction.dscpKept.value_or(true)) return;
  findings.push_back(
      {std::string("media-dscp-bleached"), Severity::kInfo,
       std::string("the media was marked DSCP EF (46) but arrived ") + way + " as DSCP " +
           std::to_string(direction.dscpSeen.value_or(0)) +
           ": something on the way re-marks it, so links after it do not give voice priority",
       "let the router and the access link keep (trust) DSCP EF, or give the media ports "
       "priority where the marking cannot be kept"});
}

}  // namespace

void addMediaFindings(const Report& report, std::vector<Finding>& findings) {
  if (!report.media) return;
  const MediaResult& media = *report.media;
  // The port's text is built once, since several verdict texts and the invalid-echo text use it.
  const std::string port = std::to_string(media.serverPort);
  switch (media.verdict) {
    case MediaVerdict::kBlocked:
      findings.push_back(
          {"media-blocked", Severity::kCritical,
           "nothing came back from the media port " + port +
               " (no answer to the cookie request, no echo) while the probes were answered: "
               "the call's media (RTP) is blocked on the way, though signalling would pass",
           "let UDP for the media ports through the firewall and the NAT both ways; where a SIP "
           "helper opens them, see that it does, or turn it off"});
      break;
    case MediaVerdict::kOneWay:
      findings.push_back(
          {"media-one-way", Severity::kCritical,
           "the responder answered the cookie request on its media port " + port +
               ", yet no echo of the " + std::to_string(media.upstream.sent) +
               " RTP packets came back: the stream is dropped on the way out or back, so a "
               "call would be heard one way or not at all",
           "look for a firewall or SIP helper that filters RTP in one direction, and let the "
           "media ports through both ways"});
      break;
    case MediaVerdict::kRefused:
      findings.push_back({"media-refused", Severity::kWarning,
                          "the server refused the media port " + port +
                              " (ICMP port unreachable): no responder media port there, so "
                              "the call's media is not measured",
                          "start the responder with its media port, or give --media-port"});
      break;
    // A busy verdict takes one of three texts, tested in this order: media packets refused by the
    // session limits, then cookie requests dropped by the cookie limits (no busySeconds), else a
    // full or held session with a wait in seconds.
    case MediaVerdict::kResponderBusy: {
      if (media.mediaLimited) {
        findings.push_back(
            {"media-responder-busy", Severity::kUnknown,
             "the probe responder answered the cookie request, then echoed none of the stream: "
             "its session limits refused " +
                 std::to_string(*media.mediaLimited) +
                 " media packets from this address in the last minute (another check behind the "
                 "same address or NAT held its one session, or its table was full); nothing was "
                 "measured, so this says nothing of the network",
             "try again in a minute, when the other check's call has ended; the responder's "
             "operator can give it more --media-sessions"});
        break;
      }
      // Without busySeconds the busy verdict came from the cookie limits, so the count shown is
      // cookiesLimited, or 0 when it is unset.
      if (!media.busySeconds) {
        findings.push_back(
            {"media-responder-busy", Severity::kUnknown,
             "the probe responder's limits on media cookies dropped " +
                 std::to_string(media.cookiesLimited.value_or(0)) +
                 " requests from this address in the last minute, and none of the check's was "
                 "answered: another check behind the same address, or a flood of requests in its "
                 "name, took the responder's share; nothing was measured, so this says nothing "
                 "of the network",
             "try again in a minute; if it stays so, tell the responder's operator (its "
             "cookies-limited counter)"});
        break;
      }
      const std::string again = std::to_string(*media.busySeconds);
      findings.push_back(
          {"media-responder-busy", Severity::kUnknown,
           "the probe responder was busy (its media session table full, or a session from this "
           "address already running, as another check behind the same address or NAT has) and "
           "could "
           "take no stream from this check for up to " +
               again +
               " s more (less if that session ends sooner): nothing was measured, so this says "
               "nothing of the network",
           "try again in " + again +
               " s, or as soon as the other check's call ends; given -t with room for the wait "
               "and the stream (or -W as long as the wait) the check waits and asks again; the "
               "responder's operator can give it more --media-sessions"});
      break;
    }
    // These verdicts add no finding of their own; invalid echoes are counted in the check below,
    // whatever the verdict.
    case MediaVerdict::kAnswered:
    case MediaVerdict::kInvalid:
    case MediaVerdict::kSilent:
      break;
  }
  if (media.invalidEchoes > 0) {
    findings.push_back(
        {"media-invalid-echoes", Severity::kWarning,
         std::to_string(media.invalidEchoes) + " echoes from the media port " + port +
             " carried what no responder writes (a packet, send time, number or count the "
             "check never sent, or more echoes than packets): none of it is believed, and the "
             "figures are the other echoes' alone",
         "see that the media port is a dorodurur responder's, and that nothing on the way "
         "edits or repeats its echoes"});
  }
  if (media.stoppedAfterMs) {
    // The stop time over the packet interval, rounded, is taken as the index of the last answered
    // packet; the packets after it are the ones counted as lost. With 500 sent and index 199, that
    // is 500 - 199 - 1 = 300.
    const long after =
        media.upstream.sent - std::lround(*media.stoppedAfterMs / kMediaPacketMs) - 1;
    // The stop time is kept in milliseconds and shown in seconds to one decimal.
    findings.push_back(
        {"media-stopped", Severity::kCritical,
         "the audio stops after " + fixed(*media.stoppedAfterMs / 1000, 1) +
             " s: no echo came back for the " + std::to_string(after) +
             " packets sent after it, of " + std::to_string(media.upstream.sent) +
             " (lost on the way out or back: nothing tells which), so a call would go silent",
         "look for what ends the media's way part-way through a call: a firewall or NAT that "
         "drops the mapping or the pinhole of a flow still in use, a SIP helper, a link "
         "that goes down"});
  }
  if (media.quality) {
    const CallQuality& quality = *media.quality;
    // Critical is tested last, so it overrides warning: MOS 3.2 against a warning limit of 3.6 and
    // a critical limit of 3.5 ends critical; at or above both limits the finding stays info.
    Severity severity = Severity::kInfo;
    if (quality.mos < media.mosWarning) severity = Severity::kWarning;
    if (quality.mos < media.mosCritical) severity = Severity::kCritical;
    // The share of late packets is named only when some were too late for the jitter buffer.
    findings.push_back(
        {"media-quality", severity,
         "a G.711 call on this path rates R " + fixed(quality.rFactor, 1) + ", MOS " +
             fixed(quality.mos, 2) + ": " + std::string(gradeName(quality.grade)) + " (" +
             fixed(quality.lossPercent, 1) + "% loss" +
             (quality.discardPercent > 0
                  ? ", " + fixed(quality.discardPercent, 1) + "% of it too late for the buffer"
                  : std::string()) +
             ", " + fixed(quality.oneWayDelayMs, 0) + " ms one way with a " +
             fixed(quality.jitterBufferMs, 0) + " ms jitter buffer)",
         adviceFor(quality)});
  }
  // Each direction is judged on its own, so a re-marking on the way out and one on the way back
  // add two findings.
  addDscpFinding("at the responder", media.upstream, findings);
  addDscpFinding("back here", media.downstream, findings);
}

}  // namespace check
