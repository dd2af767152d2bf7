#include "check/media/media_result.h"

#include <algorithm>
#include <cmath>

#include "check/media/media_stream.h"

namespace check {

namespace {

MediaDirection upstreamOf(const MediaTrace& trace) {
  MediaDirection up;
  up.sent = static_cast<int>(trace.sentAtMs.size());
  // The latest word of the responder is the echo with the highest count.
  const EchoSeen* latest = nullptr;
  for (const EchoSeen& seen : trace.echoes) {
    if (latest == nullptr || seen.echo.received > latest->echo.received) latest = &seen;
  }
  if (latest != nullptr) {
    // What became of the packets after the one it answers is not known:
    // the way out is counted up to it.
    const std::uint32_t answered =
        (latest->echo.rtp.timestamp - trace.firstTimestamp) / probe::kMediaSamplesPerPacket;
    up.sent = static_cast<int>(std::min<std::uint32_t>(answered + 1, up.sent));
    up.received = static_cast<int>(std::min<std::uint32_t>(latest->echo.received, up.sent));
    up.jitterMs = latest->echo.jitterMicros / 1000.0;
  }
  if (up.sent > 0) up.lossPercent = 100.0 * (up.sent - up.received) / up.sent;
  if (trace.marked) {
    for (const EchoSeen& seen : trace.echoes) {
      if (seen.echo.dscp == probe::kDscpUnknown) continue;
      const bool kept = seen.echo.dscp == kExpeditedForwarding;
      if (!kept) up.dscpSeen = seen.echo.dscp;
      up.dscpKept = up.dscpKept.value_or(true) && kept;
    }
  }
  return up;
}

MediaDirection downstreamOf(const MediaTrace& trace) {
  std::vector<MediaArrival> arrivals;
  arrivals.reserve(trace.echoes.size());
  int sent = 0;
  for (const EchoSeen& seen : trace.echoes) {
    // Each echo carries the timestamp of the packet it answers, 8 a ms.
    const std::uint32_t units = seen.echo.rtp.timestamp - trace.firstTimestamp;
    arrivals.push_back({seen.echo.rtp.sequence, units / 8.0, seen.arrivedMs});
    sent = std::max(sent, seen.echo.rtp.sequence + 1);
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
    for (const EchoSeen& seen : trace.echoes) {
      if (seen.echo.dscp != kExpeditedForwarding || !seen.trafficClass) continue;
      const int dscp = *seen.trafficClass >> 2;
      const bool kept = dscp == kExpeditedForwarding;
      if (!kept) down.dscpSeen = dscp;
      down.dscpKept = down.dscpKept.value_or(true) && kept;
    }
  }
  return down;
}

std::optional<RttFigures> roundTripsOf(const MediaTrace& trace) {
  // One round trip a packet answered: a copy of an echo is no second one.
  std::vector<double> rtts;
  std::vector<bool> counted;
  for (const EchoSeen& seen : trace.echoes) {
    const std::size_t at = seen.echo.rtp.sequence;
    if (at >= counted.size()) counted.resize(at + 1, false);
    if (counted[at]) continue;
    counted[at] = true;
    rtts.push_back(seen.arrivedMs - static_cast<double>(seen.echo.sentMicros) / 1000);
  }
  return summarize(static_cast<int>(rtts.size()), rtts).rttMs;
}

}  // namespace

double jitterBufferMs(std::optional<double> upstreamJitterMs,
                      std::optional<double> downstreamJitterMs) {
  const double larger = std::max(upstreamJitterMs.value_or(0), downstreamJitterMs.value_or(0));
  return std::max(kMediaPacketMs, 2 * larger);
}

MediaResult judgeMedia(const MediaTrace& trace, bool probesAnswered) {
  MediaResult result;
  result.seconds = static_cast<int>(trace.sentAtMs.size()) / kMediaPacketsPerSecond;
  result.localPort = trace.localPort;
  if (!trace.echoes.empty()) {
    result.verdict = MediaVerdict::kAnswered;
  } else if (trace.refused) {
    result.verdict = MediaVerdict::kRefused;
  } else if (trace.cookieAnswered) {
    result.verdict = MediaVerdict::kOneWay;
  } else {
    result.verdict = probesAnswered ? MediaVerdict::kBlocked : MediaVerdict::kSilent;
  }
  result.upstream = upstreamOf(trace);
  result.downstream = downstreamOf(trace);
  result.rttMs = roundTripsOf(trace);
  if (result.verdict != MediaVerdict::kAnswered || !result.rttMs) return result;

  CallQuality quality;
  quality.jitterBufferMs = jitterBufferMs(result.upstream.jitterMs, result.downstream.jitterMs);
  quality.oneWayDelayMs = result.rttMs->avg / 2 + quality.jitterBufferMs;
  // Each end hears one direction: the worse one rates the call. Only the way
  // back tells its runs of loss; the way out's is taken as loss at random.
  const bool downstreamWorse = result.downstream.lossPercent >= result.upstream.lossPercent;
  quality.lossPercent =
      downstreamWorse ? result.downstream.lossPercent : result.upstream.lossPercent;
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
    case MediaVerdict::kBlocked:
      return "blocked";
    case MediaVerdict::kOneWay:
      return "one-way";
    case MediaVerdict::kRefused:
      return "refused";
    case MediaVerdict::kSilent:
      return "silent";
  }
  return "";
}

}  // namespace check
