// Runs every benchmark and prints one table of figures against baselines
// measured in the same run. Exits non-zero when a target is missed (with
// --quick, only when a benchmark fails to run).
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

struct Measured {
  double realTime = 0;  // in the benchmark's own unit
  std::map<std::string, double> counters;
};

// Keeps each benchmark's median (or its only run) by name.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) {
        errors_.push_back(run.benchmark_name() + ": " + run.error_message);
        continue;
      }
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.str();
      Measured& m = results_[name];
      if (aggregate || !m.counters.count("_median")) {
        m.realTime = run.GetAdjustedRealTime();
        for (const auto& [key, counter] : run.counters) m.counters[key] = counter.value;
        if (aggregate) m.counters["_median"] = 1;
      }
      // A reply lost in any repetition counts, whatever the median says.
      if (!aggregate) {
        if (const auto lost = run.counters.find("lost"); lost != run.counters.end()) {
          m.counters["lost_max"] = std::max(m.counters["lost_max"], lost->second.value);
        }
      }
    }
  }
  const Measured* find(const std::string& name) const {
    const auto it = results_.find(name);
    return it == results_.end() ? nullptr : &it->second;
  }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::map<std::string, Measured> results_;
  std::vector<std::string> errors_;
};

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

  auto time = [&](const char* name) {
    const auto* m = collector.find(name);
    return m ? m->realTime : 0.0;
  };
  auto counter = [&](const char* name, const char* key) {
    const auto* m = collector.find(name);
    if (!m) return 0.0;
    const auto it = m->counters.find(key);
    return it == m->counters.end() ? 0.0 : it->second;
  };

  std::vector<bench::Figure> figures;
  figures.push_back({"probe exchange, client", "us", time("BM_ClientExchange"), "bare system calls",
                     time("BM_BareExchange"), 0, 1.10, ""});
  figures.push_back({"probe exchange, check", "us", time("BM_CheckExchange"), "bare system calls",
                     time("BM_BareExchange"), 0, 1.10, ""});
  figures.push_back({"check RTT error, 50 ms peer", "ms",
                     counter("BM_CheckRttError/iterations:20/manual_time", "error_ms"), "", 0, 0,
                     0.5, ""});
  figures.push_back({"press with no answer", "ms", time("BM_NoAnswerWait/iterations:3/manual_time"),
                     "", 0, 1000, 1003, ""});
  figures.push_back({"window start-up", "us", time("BM_Form1Startup"), "same controls, plain Qt",
                     time("BM_PlainQtWindowStartup"), 0, 1.10, ""});
  figures.push_back({"window start-up", "us", time("BM_Form1Startup"), "empty window",
                     time("BM_EmptyWindowStartup"), 0, 0, "", false});

  // From the spawn to the window mapped on Xvfb, as a user starting it sees.
  {
    const e2e::XSession x;
    const int runs = opts.quick ? 3 : 21;
    const std::string dir = dirOf(opts.selfPath);
    const double program = bench::medianStartupMs(x.display(), dir + "/dorodurur", {}, runs);
    const std::string plainProgram = dir + "/dorodurur_plain_window";
    const double plain = bench::medianStartupMs(x.display(), plainProgram, {"plain"}, runs);
    const double empty = bench::medianStartupMs(x.display(), plainProgram, {"empty"}, runs);
    const char* note = x.display().empty()                     ? "Xvfb did not start"
                       : program > 0 && plain > 0 && empty > 0 ? ""
                                                               : "a window did not come";
    figures.push_back({"window start-up, whole process", "ms", program, "same controls, plain Qt",
                       plain, 0, 1.10, note});
    figures.push_back({"window start-up, whole process", "ms", program, "empty window", empty, 0, 0,
                       note, false});
  }
  const long formPeak = bench::measurePeakMemory(opts.selfPath.c_str(), "form1");
  const long emptyPeak = bench::measurePeakMemory(opts.selfPath.c_str(), "empty");
  const long plainPeak = bench::measurePeakMemory(opts.selfPath.c_str(), "plain");
  const char* childNote = formPeak > 0 && emptyPeak > 0 && plainPeak > 0 ? "" : "a child failed";
  figures.push_back({"window peak memory", "KiB", static_cast<double>(formPeak), "empty window",
                     static_cast<double>(emptyPeak), 0, 0, childNote, false});
  figures.push_back({"window peak memory", "KiB", static_cast<double>(formPeak),
                     "same controls, plain Qt", static_cast<double>(plainPeak), 0, 1.10,
                     childNote});

  const char* rateName[] = {"BM_ServerRate/server:0/iterations:1/manual_time",
                            "BM_ServerRate/server:1/iterations:1/manual_time",
                            "BM_ServerRate/server:2/iterations:1/manual_time"};
  const double responder = counter(rateName[0], "rate");
  const double lost = counter(rateName[0], "lost_max");
  const std::string lostNote =
      lost > 0 ? std::to_string(static_cast<long>(lost)) + " replies lost" : "";
  figures.push_back({"responder, probes/s", "1/s", responder, "naive echo loop",
                     counter(rateName[1], "rate"), 1.0, kInf, lostNote});
  figures.push_back({"responder, probes/s", "1/s", responder, "minimal batched echo",
                     counter(rateName[2], "rate"), 0.9, kInf, lostNote});

  const int missed = bench::printTable(figures);
  const int failed = static_cast<int>(collector.errors().size());
  // Let the window and the application go before the process ends.
  delete ui::Application;
  // A quick pass is too short to judge targets by: it only has to run.
  if (opts.quick) return failed > 0 ? 1 : 0;
  return (missed > 0 || failed > 0) ? 1 : 0;
}
