#include "check/series/series_run.h"

#include <chrono>
#include <thread>

#include "check/run/seconds.h"
#include "probe/endpoint_text.h"
#include "probe/probe_format.h"
#include "probe/random_seed.h"

namespace check {

ProbeResult exchangeProbe(ProbeChannel& channel, const probe::Endpoint& server, double timeoutS) {
  using Clock = std::chrono::steady_clock;
  channel.drain();
  ProbeResult result;
  const Clock::time_point start = Clock::now();
  channel.send(server, probe::kProbe);
  const ChannelEvent event = channel.receive(start + toDuration(timeoutS));
  const Clock::time_point end = Clock::now();
  if (event.offender) result.offender = probe::toText(*event.offender);
  switch (event.kind) {
    case ChannelEvent::Kind::kDatagram:
      result.outcome = Outcome::kAnswered;
      result.rttMs = std::chrono::duration<double, std::milli>(end - start).count();
      result.reply = event.bytes;
      result.mapped = mappedFrom(event.bytes);
      break;
    case ChannelEvent::Kind::kTimeout:
      result.outcome = Outcome::kSilent;
      break;
    case ChannelEvent::Kind::kRefused:
      // A refusal from anyone but the server is a firewall's reject on the
      // way, not a host where nothing listens.
      result.outcome = event.offender && *event.offender != server.address ? Outcome::kRejected
                                                                           : Outcome::kRefused;
      break;
    case ChannelEvent::Kind::kUnreachable:
      result.outcome = Outcome::kUnreachable;
      break;
    case ChannelEvent::Kind::kProhibited:
      result.outcome = Outcome::kProhibited;
      break;
  }
  return result;
}

std::optional<probe::LimitDrops> askLimits(ProbeChannel& channel, const probe::Endpoint& server,
                                           double timeoutS) {
  // The request spends a token as a probe does: right after the series the
  // bucket the probes emptied would drop it. A second brings one back at
  // the lowest rate a responder may be given.
  std::this_thread::sleep_for(std::chrono::seconds{1});
  const auto deadline = std::chrono::steady_clock::now() + toDuration(timeoutS);
  channel.drain();
  const probe::LimitsRequest request{probe::randomSeed()};
  probe::LimitsRequestText text;
  probe::formatLimitsRequest(request, text);
  channel.send(server, {text.data(), text.size()});
  for (;;) {
    const ChannelEvent event = channel.receive(deadline);
    if (event.kind != ChannelEvent::Kind::kDatagram) return std::nullopt;
    const std::optional<probe::LimitsAnswer> answer =
        probe::parseLimitsAnswer(asBytes(event.bytes));
    if (answer && answer->nonce == request.nonce) return answer->drops;
  }
}

void runSeries(ProbeChannel& channel, const probe::Endpoint& server, const SeriesSettings& settings,
               const std::function<void(const ProbeResult&, int seq)>& probed) {
  const auto first = std::chrono::steady_clock::now();
  for (int seq = 1; seq <= settings.count; ++seq) {
    if (seq > 1) std::this_thread::sleep_until(first + (seq - 1) * toDuration(settings.intervalS));
    probed(exchangeProbe(channel, server, settings.timeoutS), seq);
  }
}

}  // namespace check
