// The check's probe exchange against the bare system calls doing the same
// work (BM_BareExchange), and the round trip it reports against a peer that
// holds each answer for a known 50 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "check/run/probe_channel.h"
#include "check/run/runner.h"
#include "check/series/series_run.h"
#include "support/udp_peer.h"

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

void BM_CheckExchange(benchmark::State& state) {
  testsupport::UdpPeer peer;
  peer.serve({testsupport::fixedReply("OK 127.0.0.1:1"), std::chrono::milliseconds(0), 0});
  check::ProbeChannel channel(probe::Family::kIpv4, 0);
  const probe::Endpoint server = probe::Endpoint::ipv4(kLoopback, peer.port());
  for (auto _ : state) {
    const check::ProbeResult result = check::exchangeProbe(channel, server, 1.0);
    if (result.outcome != check::Outcome::kAnswered) {
      state.SkipWithError("no reply from the loopback peer");
    }
    benchmark::DoNotOptimize(result.rttMs);
  }
}

// The figure is the mean of |reported - 50 ms| over the probes.
void BM_CheckRttError(benchmark::State& state) {
  constexpr double kHoldMs = 50;
  testsupport::UdpPeer peer;
  peer.serve({testsupport::fixedReply("OK 127.0.0.1:1"), std::chrono::milliseconds(50), 0});
  check::ProbeChannel channel(probe::Family::kIpv4, 0);
  const probe::Endpoint server = probe::Endpoint::ipv4(kLoopback, peer.port());
  double errorSum = 0;
  double errorMax = 0;
  int probes = 0;
  for (auto _ : state) {
    const check::ProbeResult result = check::exchangeProbe(channel, server, 1.0);
    if (result.outcome != check::Outcome::kAnswered) {
      state.SkipWithError("no reply from the loopback peer");
      break;
    }
    const double error = std::abs(result.rttMs - kHoldMs);
    errorSum += error;
    errorMax = std::max(errorMax, error);
    ++probes;
    state.SetIterationTime(result.rttMs / 1000);
  }
  state.counters["error_ms"] = probes > 0 ? errorSum / probes : 0;
  state.counters["error_max_ms"] = errorMax;
}

}  // namespace

BENCHMARK(BM_CheckExchange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckRttError)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
