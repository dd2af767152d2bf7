#include "check/media/media_result.h"

#include <algorithm>
#include <cmath>

#include "check/media/media_stream.h"

namespace check {

namespace {

// A stream whose echoes end this long before it does has stopped: random
// loss does not take 50 packets in a row.
constexpr double kStopGapMs = 1000;

// An echo the figures may use, and the packet of the stream it answers.
struct Believed {
  const EchoSeen* seen = nullptr;
  std::size_t packet = 0;
};

// Each field within what a responder could have written: the packet it
// answers one the check had sent by then, with the send time it left
// with; its number and its count within the packets sent by then (one
// echo for each packet received); its jitter within the time the stream
// had run. Anything else is a peer that edits echoes: nothing of it is
// believed.
std::optional<std::size_t> packetAnswered(const MediaTrace& trace, const EchoSeen& seen) {
  const std::uint32_t units = seen.echo.rtp.timestamp - trace.firstTimestamp;
  if (units % probe::kMediaSamplesPerPacket != 0) return std::nullopt;
  const std::size_t packet = units / probe::kMediaSamplesPerPacket;
  const auto sentBy = static_cast<std::size_t>(
      std::upper_bound(trace.sentAtMs.begin(), trace.sentAtMs.end(), seen.arrivedMs) -
      trace.sentAtMs.begin());
  const double sentMs = static_cast<double>(seen.echo.sentMicros) / 1000;
  if (packet >= sentBy || std::fabs(sentMs - trace.sentAtMs[packet]) >= 0.001 ||
      seen.echo.rtp.sequence >= sentBy || seen.echo.received == 0 || seen.echo.received > sentBy ||
      seen.echo.jitterMicros / 1000.0 > seen.arrivedMs) {
    return std::nullopt;
  }
  return packet;
}

std::vector<Believed> believedOf(const MediaTrace& trace) {
  std::vector<Believed> believed;
  believed.reserve(trace.echoes.size());
  for (const EchoSeen& seen : trace.echoes) {
    if (const std::optional<std::size_t> packet = packetAnswered(trace, seen)) {
      believed.push_back({&seen, *packet});
    }
  }
  return believed;
}

// Every packet sent counts: those after the last echo were lost one way or
// the other, and nothing tells which; the responder's latest count says
// how many of them reached it.
MediaDirection upstreamOf(const MediaTrace& trace, const std::vector<Believed>& believed) {
  MediaDirection up;
  up.sent = static_cast<int>(trace.sentAtMs.size());
  // The latest word of the responder is the echo with the highest count.
  const EchoSeen* latest = nullptr;
  for (const Believed& b : believed) {
    if (latest == nullptr || b.seen->echo.received > latest->echo.received) latest = b.seen;
  }
  if (latest != nullptr) {
    up.received = static_cast<int>(std::min<std::uint32_t>(latest->echo.received, up.sent));
    up.jitterMs = latest->echo.jitterMicros / 1000.0;
  }
  if (up.sent > 0) up.lossPercent = 100.0 * (up.sent - up.received) / up.sent;
  if (trace.marked) {
    for (const Believed& b : believed) {
      if (b.seen->echo.dscp == probe::kDscpUnknown) continue;
      const bool kept = b.seen->echo.dscp == kExpeditedForwarding;
      if (!kept) up.dscpSeen = b.seen->echo.dscp;
      up.dscpKept = up.dscpKept.value_or(true) && kept;
    }
  }
  return up;
}

MediaDirection downstreamOf(const MediaTrace& trace, const std::vector<Believed>& believed) {
  std::vector<MediaArrival> arrivals;
  arrivals.reserve(believed.size());
  int sent = 0;
  for (const Believed& b : believed) {
    arrivals.push_back({b.seen->echo.rtp.sequence, trace.sentAtMs[b.packet], b.seen->arrivedMs});
    sent = std::max(sent, b.seen->echo.rtp.sequence + 1);
  }
  const StreamFigures figures = streamFigures(sent, arrivals);
  MediaDirection down;
  down.sent = figures.sent;
  down.received = figures.received;
  down.lossPercent = figures.lossPercent;
  down.maxBurst = figures.maxBurst;
  down.meanBurst = figures.meanBurst;
  down.duplicates = figures.duplicates;
  down.reordered = figures.reordered;
  down.jitterMs = figures.jitterMs;
  // The responder marks each echo with what its packet arrived with: only
  // echoes it marked EF tell whether EF survives the way back.
  if (trace.classTold) {
    for (const Believed& b : believed) {
      const EchoSeen& seen = *b.seen;
      if (seen.echo.dscp != kExpeditedForwarding || !seen.trafficClass) continue;
      const int dscp = *seen.trafficClass >> 2;
      const bool kept = dscp == kExpeditedForwarding;
      if (!kept) down.dscpSeen = dscp;
      down.dscpKept = down.dscpKept.value_or(true) && kept;
    }
  }
  return down;
}

// One round trip an echo, from the check's own send time of the packet it
// answers: a copy of an echo is no second one.
std::vector<double> roundTripsOf(const MediaTrace& trace, const std::vector<Believed>& believed) {
  std::vector<double> rtts;
  std::vector<bool> counted(trace.sentAtMs.size(), false);
  for (const Believed& b : believed) {
    const std::size_t at = b.seen->echo.rtp.sequence;
    if (counted[at]) continue;
    counted[at] = true;
    rtts.push_back(b.seen->arrivedMs - trace.sentAtMs[b.packet]);
  }
  return rtts;
}

// A receiver plays each packet a buffer's length after the quickest came:
// what comes later than that is discarded as if lost. Only the echoes tell
// their arrival, over the round trip, so the way out's lateness is in them.
void countDiscards(const std::vector<double>& rtts, double bufferMs, MediaDirection& down) {
  if (rtts.empty()) return;
  const double quickest = *std::min_element(rtts.begin(), rtts.end());
  const auto late = std::count_if(rtts.begin(), rtts.end(),
                                  [&](double rtt) { return rtt > quickest + bufferMs; });
  down.discarded = static_cast<int>(late);
  down.discardPercent = down.sent > 0 ? 100.0 * static_cast<double>(late) / down.sent : 0;
}

}  // namespace

double jitterBufferMs(std::optional<double> upstreamJitterMs,
                      std::optional<double> downstreamJitterMs) {
  const double larger = std::max(upstreamJitterMs.value_or(0), downstreamJitterMs.value_or(0));
  return std::max(kMediaPacketMs, 2 * larger);
}

bool unechoed(const MediaTrace& trace) {
  return trace.cookieAnswered && !trace.refused && !trace.busySeconds && !trace.sentAtMs.empty() &&
         trace.echoes.empty() && trace.unkept == 0;
}

MediaResult judgeMedia(const MediaTrace& trace, bool probesAnswered) {
  MediaResult result;
  result.seconds = static_cast<int>(trace.sentAtMs.size()) / kMediaPacketsPerSecond;
  result.localPort = trace.localPort;
  const std::vector<Believed> believed = believedOf(trace);
  result.invalidEchoes = static_cast<int>(trace.echoes.size() - believed.size()) + trace.unkept;
  result.busyWaitedS = trace.busyWaitedS;
  if (trace.busySeconds) {
    // Nothing measured: the responder's limit, which says nothing of the path.
    result.verdict = MediaVerdict::kResponderBusy;
    result.busySeconds = trace.busySeconds;
    return result;
  }
  if (!trace.cookieAnswered && !trace.refused && trace.cookiesLimited.value_or(0) > 0) {
    // No cookie answer, and the responder says its cookie limits dropped
    // requests from here: a flood of them (forged ones among them) took the
    // responder's share, not the path.
    result.verdict = MediaVerdict::kResponderBusy;
    result.cookiesLimited = trace.cookiesLimited;
    return result;
  }
  if (unechoed(trace) && trace.mediaLimited.value_or(0) > 0) {
    // The responder refused media from here: another check behind this
    // address took the session between this one's cookie and its stream, and
    // the BUSY that would say so was lost to the cookie limits. Its limit,
    // not a one-way path.
    result.verdict = MediaVerdict::kResponderBusy;
    result.mediaLimited = trace.mediaLimited;
    return result;
  }
  if (!believed.empty()) {
    result.verdict = MediaVerdict::kAnswered;
  } else if (result.invalidEchoes > 0) {
    result.verdict = MediaVerdict::kInvalid;
  } else if (trace.refused) {
    result.verdict = MediaVerdict::kRefused;
  } else if (trace.cookieAnswered) {
    result.verdict = MediaVerdict::kOneWay;
  } else {
    result.verdict = probesAnswered ? MediaVerdict::kBlocked : MediaVerdict::kSilent;
  }
  result.upstream = upstreamOf(trace, believed);
  result.downstream = downstreamOf(trace, believed);
  const std::vector<double> rtts = roundTripsOf(trace, believed);
  result.rttMs = summarize(static_cast<int>(rtts.size()), rtts).rttMs;
  if (result.verdict != MediaVerdict::kAnswered || !result.rttMs) return result;

  std::size_t lastAnswered = 0;
  for (const Believed& b : believed) lastAnswered = std::max(lastAnswered, b.packet);
  if (trace.sentAtMs.back() - trace.sentAtMs[lastAnswered] >= kStopGapMs) {
    result.stoppedAfterMs = trace.sentAtMs[lastAnswered];
  }

  CallQuality quality;
  quality.jitterBufferMs = jitterBufferMs(result.upstream.jitterMs, result.downstream.jitterMs);
  countDiscards(rtts, quality.jitterBufferMs, result.downstream);
  quality.oneWayDelayMs = result.rttMs->avg / 2 + quality.jitterBufferMs;
  // Each end hears one direction: the worse one rates the call, a packet
  // too late for the buffer as one lost. Only the way back tells its runs
  // of loss; the way out's is taken as loss at random.
  const double downstreamDiscards = result.downstream.discardPercent.value_or(0);
  const double downstreamLoss = result.downstream.lossPercent + downstreamDiscards;
  const bool downstreamWorse = downstreamLoss >= result.upstream.lossPercent;
  quality.lossPercent = downstreamWorse ? downstreamLoss : result.upstream.lossPercent;
  quality.discardPercent = downstreamWorse ? downstreamDiscards : 0;
  quality.burstRatio =
      downstreamWorse ? burstRatioOf(quality.lossPercent, result.downstream.meanBurst.value_or(0))
                      : 1;
  quality.rFactor = rFactor({quality.oneWayDelayMs, quality.lossPercent, quality.burstRatio});
  quality.mos = mosOf(quality.rFactor);
  quality.grade = gradeOf(quality.rFactor);
  result.quality = quality;
  return result;
}

std::string_view mediaVerdictName(MediaVerdict verdict) {
  switch (verdict) {
    case MediaVerdict::kAnswered:
      return "answered";
    case MediaVerdict::kInvalid:
      return "invalid";
    case MediaVerdict::kBlocked:
      return "blocked";
    case MediaVerdict::kOneWay:
      return "one-way";
    case MediaVerdict::kRefused:
      return "refused";
    case MediaVerdict::kSilent:
      return "silent";
    case MediaVerdict::kResponderBusy:
      return "responder-busy";
  }
  return "";
}

}  // namespace check
