// The check's media loop with every core kept busy: how evenly it sends,
// each gap between two packets against the 20 ms a call's stream keeps, and
// whether the stream drifts from its clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "check/media/media_run.h"
#include "support/media_peer.h"

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

// A spinning thread for every core, for as long as it lives.
class BusyMachine {
 public:
  BusyMachine() {
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    threads_.reserve(cores);
    for (unsigned i = 0; i < cores; ++i) {
      threads_.emplace_back([this] {
        double x = 1;
        while (!stop_.load(std::memory_order_relaxed)) x = std::sqrt(x + 1);
        benchmark::DoNotOptimize(x);
      });
    }
  }
  ~BusyMachine() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Each iteration one 2-second stream (100 packets) to an echoing loopback
// peer, the machine busy. The figures: the mean and the largest |gap - 20
// ms|, and how far the last packet left from its due time.
void BM_MediaSendJitter(benchmark::State& state) {
  const testsupport::MediaPeer peer;
  const probe::Endpoint server = probe::Endpoint::ipv4(kLoopback, peer.port());
  const BusyMachine busy;
  double gapErrorSum = 0;
  double gapErrorMax = 0;
  double driftMax = 0;
  int gaps = 0;
  for (auto _ : state) {
    const check::MediaTrace trace = check::runMedia(server, {2, {16384, 32767}, 0.2, std::nullopt});
    if (trace.echoes.empty()) {
      state.SkipWithError("no echo from the loopback peer");
      break;
    }
    for (std::size_t i = 1; i < trace.sentAtMs.size(); ++i) {
      const double error =
          std::abs(trace.sentAtMs[i] - trace.sentAtMs[i - 1] - check::kMediaPacketMs);
      gapErrorSum += error;
      gapErrorMax = std::max(gapErrorMax, error);
      ++gaps;
    }
    const double due = check::kMediaPacketMs * static_cast<double>(trace.sentAtMs.size() - 1);
    driftMax = std::max(driftMax, std::abs(trace.sentAtMs.back() - due));
    state.SetIterationTime(trace.sentAtMs.back() / 1000);
  }
  state.counters["gap_error_ms"] = gaps > 0 ? gapErrorSum / gaps : 0;
  state.counters["gap_error_max_ms"] = gapErrorMax;
  state.counters["drift_ms"] = driftMax;
}

}  // namespace

BENCHMARK(BM_MediaSendJitter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
