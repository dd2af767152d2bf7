// Probes answered per second by the responder, with its rate limit raised
// out of the way, against a naive echo loop and a minimal batched echo.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "bench_options.h"
#include "support/udp_peer.h"
#include "udp_load.h"

// Handed to posix_spawn, so each server inherits this process's environment.
extern char** environ;

namespace {

// Values passed through Arg and read back with state.range(0).
enum Server { kResponder = 0, kNaiveEcho = 1, kBatchedEcho = 2 };

// The responder runs with its rate, burst and total-rate limits set to a million. The echo servers
// are this same program run again with --echo-child. It returns -1 when the spawn fails.
pid_t spawnServer(Server server, std::uint16_t port) {
  const std::string portText = std::to_string(port);
  std::vector<std::string> args;
  if (server == kResponder) {
    args = {bench::options().responderPath,
            "--listen",
            "127.0.0.1",
            "--port",
            portText,
            "--rate",
            "1000000",
            "--burst",
            "1000000",
            "--total-rate",
            "1000000",
            "--media-port",
            "0"};
  } else {
    args = {bench::options().selfPath,
            std::string("--echo-child=") + (server == kNaiveEcho ? "naive" : "batched"), portText};
  }
  std::vector<char*> argv;
  // arg.data() gives the mutable char* that posix_spawn's argv needs; `args` outlives the spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Timing starts only after waitForAnswer succeeds. Each iteration's time is the seconds
// driveProbes reports, and "lost" is the probes sent minus those answered.
void BM_ServerRate(benchmark::State& state) {
  const auto server = static_cast<Server>(state.range(0));
  const std::uint16_t port = testsupport::freeUdpPort();
  const pid_t pid = spawnServer(server, port);
  if (pid < 0 || !bench::waitForAnswer(port)) {
    state.SkipWithError("the server did not answer");
  } else {
    for (auto _ : state) {
      const auto result = bench::driveProbes(port, bench::options().probes, 32);
      state.SetIterationTime(result.seconds);
      state.counters["rate"] = result.rate();
      state.counters["lost"] = static_cast<double>(result.sent - result.answered);
    }
  }
  // Any server that was spawned is stopped and reaped, even one that never answered, so no process
  // outlives the benchmark.
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace

// One iteration only, because each one already drives the full count of probes from the options.
BENCHMARK(BM_ServerRate)
    ->ArgName("server")
    ->Arg(kResponder)
    ->Arg(kNaiveEcho)
    ->Arg(kBatchedEcho)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
