// Runs every benchmark and prints one table of figures against baselines
// measured in the same run. Exits non-zero when a target is missed (with
// --quick, only when a benchmark fails to run or a figure is not measured).
//   dorodurur_bench [--quick] [Google Benchmark flags]
#include "app/main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "bench_options.h"
#include "lab_bench.h"
#include "peak_memory.h"
#include "plain_qt_window.h"
#include "process_startup.h"
#include "report.h"
#include "udp_load.h"
#include "ui/forms.h"
#include "x_session.h"

namespace bench {

Options& options() {
  static Options instance;
  return instance;
}

}  // namespace bench

namespace {

// Every repetition of each benchmark, by name: the table takes medians and
// spreads from them.
struct Measured {
  std::vector<double> realTimes;  // in the benchmark's own unit
  std::map<std::string, std::vector<double>> counters;
};

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) {
        errors_.push_back(run.benchmark_name() + ": " + run.error_message);
        continue;
      }
      // Google Benchmark's own mean, median and deviation: made here instead.
      if (run.run_type == Run::RT_Aggregate) continue;
      Measured& m = results_[run.run_name.str()];
      m.realTimes.push_back(run.GetAdjustedRealTime());
      for (const auto& [key, counter] : run.counters) m.counters[key].push_back(counter.value);
    }
  }
  std::vector<double> times(const std::string& name) const {
    const auto it = results_.find(name);
    return it == results_.end() ? std::vector<double>{} : it->second.realTimes;
  }
  std::vector<double> counter(const std::string& name, const std::string& key) const {
    const auto it = results_.find(name);
    if (it == results_.end()) return {};
    const auto found = it->second.counters.find(key);
    return found == it->second.counters.end() ? std::vector<double>{} : found->second;
  }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::map<std::string, Measured> results_;
  std::vector<std::string> errors_;
};

// A single measurement as samples: none when it failed (0 or less).
std::vector<double> sample(double value) {
  return value > 0 ? std::vector<double>{value} : std::vector<double>{};
}

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string dirOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  auto& opts = bench::options();
  opts.selfPath = argv[0];
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--memory-child=", 0) == 0)
      return bench::runMemoryChild(arg.substr(15), argc, argv);
    if (arg.rfind("--echo-child=", 0) == 0 && i + 1 < argc) {
      return bench::runEchoChild(arg.substr(13),
                                 static_cast<std::uint16_t>(std::atoi(argv[i + 1])));
    }
    if (arg == "--quick") {
      opts.quick = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  char selfReal[4096];
  if (realpath(argv[0], selfReal) != nullptr) opts.selfPath = selfReal;
  opts.responderPath = dirOf(opts.selfPath) + "/dorodurur-responder";

  std::string minTime = "--benchmark_min_time=0.5";
  std::string repetitions = "--benchmark_repetitions=5";
  if (opts.quick) {
    minTime = "--benchmark_min_time=0.02";
    repetitions = "--benchmark_repetitions=1";
    opts.probes = 20000;
  }
  // Repetitions of all benchmarks in a random order: a figure and its
  // baseline then share the machine's slow and quick spells, which on a
  // small shared machine move an exchange's time more than the code does.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {minTime.data(), repetitions.data(), interleave.data()});
  int gbArgc = static_cast<int>(args.size());
  args.push_back(nullptr);

  // The window benchmarks need the application object, on a platform that
  // needs no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  new ui::TApplication(1, argv);  // becomes ui::Application

  // Fonts, styles and the icon load once per process, at the first window:
  // a cost of the process start, not of each window, so neither the window
  // nor its baselines should carry it.
  {
    auto* form = new TForm1(ui::Application);
    form->Show();
    delete form;
    bench::makePlainQtWindow();
  }

  benchmark::Initialize(&gbArgc, args.data());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  for (const auto& error : collector.errors()) std::fprintf(stderr, "error: %s\n", error.c_str());

  auto time = [&](const char* name) { return collector.times(name); };
  auto counter = [&](const char* name, const char* key) { return collector.counter(name, key); };

  std::vector<bench::Figure> figures;
  figures.push_back({"probe exchange, client", "us", time("BM_ClientExchange"), "bare system calls",
                     time("BM_BareExchange"), 0, 1.10, ""});
  figures.push_back({"probe exchange, check", "us", time("BM_CheckExchange"), "bare system calls",
                     time("BM_BareExchange"), 0, 1.10, ""});
  figures.push_back({"check RTT error, 50 ms peer",
                     "ms",
                     counter("BM_CheckRttError/iterations:20/manual_time", "error_ms"),
                     "",
                     {},
                     0,
                     0.5,
                     ""});
  // The media loop on a busy machine: each gap between packets against
  // 20 ms, at most a quarter of a packet on average (the receiver's buffer
  // of at least a packet takes it in), and the last packet against its due
  // time, never a packet behind (an absolute clock keeps it to one late
  // wake-up; sleeps of 20 ms each would add them all up).
  const char* mediaName = "BM_MediaSendJitter/iterations:2/manual_time";
  figures.push_back({"media send gap error, busy machine",
                     "ms",
                     counter(mediaName, "gap_error_ms"),
                     "",
                     {},
                     0,
                     5,
                     ""});
  figures.push_back({"media send gap error, largest",
                     "ms",
                     counter(mediaName, "gap_error_max_ms"),
                     "",
                     {},
                     0,
                     0,
                     "",
                     false});
  figures.push_back({"media stream drift, busy machine",
                     "ms",
                     counter(mediaName, "drift_ms"),
                     "",
                     {},
                     0,
                     20,
                     ""});
  figures.push_back({"press with no answer",
                     "ms",
                     time("BM_NoAnswerWait/iterations:3/manual_time"),
                     "",
                     {},
                     1000,
                     1003,
                     ""});
  figures.push_back({"window start-up", "us", time("BM_Form1Startup"), "same controls, plain Qt",
                     time("BM_PlainQtWindowStartup"), 0, 1.10, ""});
  figures.push_back({"window start-up", "us", time("BM_Form1Startup"), "empty window",
                     time("BM_EmptyWindowStartup"), 0, 0, "", false});

  // From the spawn to the window mapped on Xvfb, as a user starting it sees.
  {
    const e2e::XSession x;
    const int runs = opts.quick ? 3 : 21;
    const std::string dir = dirOf(opts.selfPath);
    const auto program = bench::startupTimesMs(x.display(), dir + "/dorodurur", {}, runs);
    const std::string plainProgram = dir + "/dorodurur_plain_window";
    const auto plain = bench::startupTimesMs(x.display(), plainProgram, {"plain"}, runs);
    const auto empty = bench::startupTimesMs(x.display(), plainProgram, {"empty"}, runs);
    const char* note = x.display().empty() ? "Xvfb did not start" : "";
    figures.push_back({"window start-up, whole process", "ms", program, "same controls, plain Qt",
                       plain, 0, 1.10, note});
    figures.push_back({"window start-up, whole process", "ms", program, "empty window", empty, 0, 0,
                       note, false});
  }
  const auto formPeak = sample(bench::measurePeakMemory(opts.selfPath.c_str(), "form1"));
  const auto emptyPeak = sample(bench::measurePeakMemory(opts.selfPath.c_str(), "empty"));
  const auto plainPeak = sample(bench::measurePeakMemory(opts.selfPath.c_str(), "plain"));
  figures.push_back(
      {"window peak memory", "KiB", formPeak, "empty window", emptyPeak, 0, 0, "", false});
  figures.push_back(
      {"window peak memory", "KiB", formPeak, "same controls, plain Qt", plainPeak, 0, 1.10, ""});

  const char* rateName[] = {"BM_ServerRate/server:0/iterations:1/manual_time",
                            "BM_ServerRate/server:1/iterations:1/manual_time",
                            "BM_ServerRate/server:2/iterations:1/manual_time"};
  const auto responder = counter(rateName[0], "rate");
  // A reply lost in any repetition counts, whatever the rates say.
  const auto lostRuns = counter(rateName[0], "lost");
  const double lost = lostRuns.empty() ? 0 : *std::max_element(lostRuns.begin(), lostRuns.end());
  const std::string lostNote =
      lost > 0 ? std::to_string(static_cast<long>(lost)) + " replies lost" : "";
  figures.push_back({"responder, probes/s", "1/s", responder, "naive echo loop",
                     counter(rateName[1], "rate"), 1.0, kInf, lostNote});
  figures.push_back({"responder, probes/s", "1/s", responder, "minimal batched echo",
                     counter(rateName[2], "rate"), 0.9, kInf, lostNote});

  for (auto& figure : bench::labFigures(dirOf(opts.selfPath), opts.quick)) {
    figures.push_back(std::move(figure));
  }
  // The media echo costs a keyed hash (BLAKE2b), the session's table and
  // jitter, and 172 bytes written, against a probe's short text: a tenth to
  // a seventh of the probe's rate was measured, over a million a second,
  // which is 500 times the overall media limit. The target catches a fall to
  // a third of that (an allocation or a longer search per packet).
  figures.push_back({"responder handler, media echoes/s", "1/s",
                     counter("BM_HandlerRate/kind:1", "rate"), "probe replies/s",
                     counter("BM_HandlerRate/kind:0", "rate"), 0.05, kInf, ""});

  const bench::Tally tally = bench::printTable(figures);
  const int failed = static_cast<int>(collector.errors().size());
  // Let the window and the application go before the process ends.
  delete ui::Application;
  // A quick pass is too short to judge targets by: everything has to run.
  if (opts.quick) return failed > 0 || tally.notMeasured > 0 ? 1 : 0;
  return (tally.missed > 0 || failed > 0) ? 1 : 0;
}
