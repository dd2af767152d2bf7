// The responder's media echo against its probe reply: datagrams decided a
// second by the handler, with every limit raised out of the way, so the figure
// is the work a datagram costs (parsing, the cookie's keyed hash, the session
// and its jitter, the echo) and not a limit. Both leave by the same batched
// socket code, which BM_ServerRate measures with the whole program; the media
// port cannot be driven that hard from outside, since a session echoes at most
// 60 packets a second and the table holds 64.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "probe/media_format.h"
#include "probe/probe_format.h"
#include "responder/datagram_handler.h"

namespace {

using responder::Datagram;
using responder::DatagramHandler;
using responder::Instant;

enum Kind { kProbe = 0, kMedia = 1 };

constexpr std::uint32_t kHigh = 1000000000;

responder::RateLimits highRateLimits() {
  responder::RateLimits limits;
  limits.perSourceRate = kHigh;
  limits.perSourceBurst = kHigh;
  limits.totalRate = kHigh;
  limits.totalBurst = kHigh;
  return limits;
}

responder::MediaLimits highMediaLimits() {
  responder::MediaLimits limits;
  limits.sessionRate = kHigh;
  limits.sessionBurst = kHigh;
  limits.totalRate = kHigh;
  limits.totalBurst = kHigh;
  return limits;
}

Datagram datagramOf(std::span<const std::uint8_t> payload, bool media) {
  const probe::IpAddress local = probe::IpAddress::fromIpv4(0xc0000201);  // 192.0.2.1
  Datagram datagram{payload, {probe::IpAddress::fromIpv4(0xc6336407), 40000}, local, local};
  datagram.toMediaPort = media;
  datagram.trafficClass = 0xb8;
  return datagram;
}

void BM_HandlerRate(benchmark::State& state) {
  const bool media = state.range(0) == kMedia;
  DatagramHandler handler(highRateLimits(), 1, {}, {}, highMediaLimits());
  responder::Reply reply;
  // A session lasts 60 s of the handler's clock: a microsecond a datagram
  // leaves room for 60 million.
  Instant now = std::chrono::seconds{1000};
  probe::MediaPacketBytes packet{};
  std::span<const std::uint8_t> payload = {
      reinterpret_cast<const std::uint8_t*>(probe::kProbe.data()), probe::kProbe.size()};
  if (media) {
    probe::CookieRequestText request;
    probe::formatCookieRequest(1, request);
    handler.handle(
        datagramOf({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()}, true),
        now, reply);
    const std::optional<probe::CookieAnswer> answer = probe::parseCookieAnswer(
        {reinterpret_cast<const std::uint8_t*>(reply.text.data()), reply.size});
    if (!answer) {
      state.SkipWithError("no cookie");
      return;
    }
    probe::formatMediaPacket({{false, 0, 0, 1}, answer->cookie, 0}, packet);
    payload = packet;
  }
  const Datagram datagram = datagramOf(payload, media);
  benchmark::IterationCount answered = 0;
  for (auto _ : state) {
    now += std::chrono::microseconds{1};
    if (handler.handle(datagram, now, reply).verdict == responder::Verdict::kAnswer) ++answered;
    benchmark::DoNotOptimize(reply);
  }
  state.counters["rate"] =
      benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
  if (answered != state.iterations()) state.SkipWithError("a datagram went unanswered");
}

}  // namespace

BENCHMARK(BM_HandlerRate)->ArgName("kind")->Arg(kProbe)->Arg(kMedia);
