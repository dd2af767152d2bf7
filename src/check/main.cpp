// dorodurur-check: a series of UDP probes to a server's port 5060, judged as
// a monitoring plugin judges a service. See --help.

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "check/cli/options.h"
#include "check/lifetime/lifetime_render.h"
#include "check/render/format.h"
#include "check/render/json.h"
#include "check/render/nagios.h"
#include "check/render/text.h"
#include "check/report/state.h"
#include "check/run/plan.h"
#include "check/run/runner.h"
#include "check/series/series_render.h"

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onInterrupt(int) { interrupted = true; }

void print(const std::string& text, std::FILE* to = stdout) {
  std::fputs(text.c_str(), to);
  std::fflush(to);
}

// What has been measured so far, and the one place that prints: the lines
// as they come, then the summary, at the end of the run, or with what there
// is when Ctrl-C or -t/--timeout cuts it short, as ping does.
class Run {
 public:
  explicit Run(const check::Options& options)
      : options_(options), shownAsText_(!options.json && !options.nagios) {}

  void show(const check::Report& report) {
    const std::lock_guard lock(mutex_);
    report_ = report;
  }

  // Nothing after the summary: a part still running says no more.
  void say(const std::string& text, std::FILE* to = stdout) {
    const std::lock_guard lock(mutex_);
    clearCountdown();
    if (!finished_) print(text, to);
  }

  // A line of the text output: printed in text mode, kept for --report.
  void line(const std::string& text) {
    const std::lock_guard lock(mutex_);
    if (finished_) return;
    if (shownAsText_) {
      clearCountdown();
      print(text);
    }
    if (reportFile_) transcript_ += text;
  }

  // Where --report writes, opened before the run so that a path it cannot
  // write is refused before anything is sent.
  void writeReportTo(std::FILE* file) { reportFile_ = file; }

  // The lifetime search's latest start or outcome, for the countdown.
  void lifetime(const check::LifetimeFlight& flight) {
    const std::lock_guard lock(mutex_);
    flight_ = flight;
    searchBegan_ = std::chrono::steady_clock::now() -
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(flight.elapsedS));
  }

  // On a terminal, while the search waits: the seconds left, written over
  // in place as they change, gone once nothing is in flight.
  void tick() {
    const std::lock_guard lock(mutex_);
    if (finished_ || !flight_) return;
    if (flight_->inFlight == 0) {
      clearCountdown();
      return;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - searchBegan_).count();
    const std::string line = check::lifetimeCountdown(*flight_, elapsed);
    if (line == countdown_) return;
    countdown_ = line;
    print("\r" + line + "\x1b[K", stderr);
  }

  // Prints the summary unless it has been printed; the run's exit status.
  int finish(const check::Report* complete, bool timedOut = false) {
    const std::lock_guard lock(mutex_);
    if (complete != nullptr) report_ = *complete;
    if (finished_) return state_;
    clearCountdown();
    finished_ = true;
    if (timedOut) report_.timedOutAfterS = options_.runTimeoutS;
    if (complete == nullptr && !timedOut) report_.interrupted = true;
    check::stampDuration(report_);
    if (complete == nullptr && !timedOut && report_.probes.empty() && report_.error.empty() &&
        !options_.host.empty()) {
      report_.error = "interrupted before the first probe ended";
    }
    const check::Judged judged = check::judge(report_, options_.warning, options_.critical);
    if (reportFile_) {
      // The same run twice over: as text, then as JSON.
      std::fputs((transcript_ + check::textSummary(judged, options_.verbose) + "\n" +
                  check::renderJson(judged))
                     .c_str(),
                 reportFile_);
      std::fclose(reportFile_);
      reportFile_ = nullptr;
    }
    if (options_.json) {
      print(check::renderJson(judged));
    } else if (options_.nagios) {
      print(check::renderNagios(judged, options_));
    } else {
      print(check::textSummary(judged, options_.verbose));
    }
    state_ = static_cast<int>(judged.state);
    return state_;
  }

 private:
  void clearCountdown() {
    if (countdown_.empty()) return;
    print("\r\x1b[K", stderr);
    countdown_.clear();
  }

  const check::Options& options_;
  const bool shownAsText_;
  std::FILE* reportFile_ = nullptr;
  std::string transcript_;  // the text lines so far, for --report
  std::mutex mutex_;
  std::optional<check::LifetimeFlight> flight_;
  std::chrono::steady_clock::time_point searchBegan_;
  std::string countdown_;  // on the terminal now, "" when none
  check::Report report_;
  bool finished_ = false;
  int state_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const check::CommandLine commandLine = check::parseCommandLine(argc, argv);
  if (!commandLine.options) {
    print(commandLine.out);
    print(commandLine.err, stderr);
    return commandLine.exitCode;
  }
  const check::Options& options = *commandLine.options;
  const bool terminal = isatty(fileno(stderr)) != 0;
  Run run(options);
  if (!options.reportPath.empty()) {
    std::FILE* file = std::fopen(options.reportPath.c_str(), "w");
    if (file == nullptr) {
      print("dorodurur-check: cannot write the report to " + options.reportPath + ": " +
                std::generic_category().message(errno) + "\n",
            stderr);
      return static_cast<int>(check::State::kUnknown);
    }
    run.writeReportTo(file);
  }

  check::RunObserver observer;
  observer.started = [&](const check::Report& report, int localPort) {
    run.show(report);
    run.line(check::textHeader(report, options, localPort));
    // From the plan's bounds, before anything is sent: a search may take minutes.
    const check::Plan plan = check::planFor(options);
    run.line("expected to take up to about " +
             check::seconds(check::expectedSeconds(plan, options)) + " s" +
             (plan.lifetimeFit ? "; " + check::lifetimeFitText(*plan.lifetimeFit) : "") + "\n");
  };
  observer.progressed = [&](const check::Report& report) { run.show(report); };
  observer.probed = [&](const check::ProbeResult& probe, int seq) {
    run.line(check::textProbeLine(probe, seq, options.timeoutS));
  };
  observer.lifetimeFlight = [&](const check::LifetimeFlight& flight) {
    // A search takes minutes: what it waits for, where someone watches.
    if (terminal) run.lifetime(flight);
    if (const std::string line = check::textLifetimeFlight(flight); !line.empty()) run.line(line);
  };

  // Ctrl-C, or -t running out: the summary of what was measured, then the
  // status it earns (UNKNOWN for a timeout). The handler only sets a flag; a
  // watcher does the printing, and ends the process whatever still runs.
  std::signal(SIGINT, onInterrupt);
  std::mutex ending;
  std::condition_variable ended;
  bool done = false;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(options.runTimeoutS.value_or(0)));
  std::thread watcher([&] {
    std::unique_lock lock(ending);
    // A signal handler can notify nobody: the flag is looked at every 50 ms.
    while (!ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
      if (terminal) run.tick();
      if (interrupted) std::_Exit(run.finish(nullptr));
      if (options.runTimeoutS && std::chrono::steady_clock::now() >= deadline) {
        std::_Exit(run.finish(nullptr, true));
      }
    }
  });
  const check::Report report = check::runCheck(options, observer);
  const int status = run.finish(&report);
  {
    const std::lock_guard lock(ending);
    done = true;
  }
  ended.notify_one();
  watcher.join();
  return status;
}
