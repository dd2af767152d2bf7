// dorodurur-check: a series of UDP probes to a server's port 5060, judged as
// a monitoring plugin judges a service. See --help.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "check/options.h"
#include "check/render.h"
#include "check/runner.h"

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onInterrupt(int) { interrupted = true; }

void print(const std::string& text, std::FILE* to = stdout) {
  std::fputs(text.c_str(), to);
  std::fflush(to);
}

// What has been measured so far, and the one place that prints the summary:
// at the end of the run, or at Ctrl-C with what there is, as ping does.
class Run {
 public:
  explicit Run(const check::Options& options) : options_(options) {}

  template <typename Change>
  void update(Change change) {
    const std::lock_guard lock(mutex_);
    change(report_);
  }

  // Prints the summary unless it has been printed; the run's exit status.
  int finish(const check::Report* complete) {
    const std::lock_guard lock(mutex_);
    if (complete != nullptr) report_ = *complete;
    if (finished_) return state_;
    finished_ = true;
    if (complete == nullptr && report_.probes.empty() && report_.error.empty()) {
      report_.error = "interrupted before the first probe ended";
    }
    const check::State state = check::stateOf(report_, options_.warning, options_.critical);
    if (options_.json) {
      print(check::renderJson(report_, state));
    } else if (options_.nagios) {
      print(check::renderNagios(report_, state, options_));
    } else {
      print(check::textSummary(report_, state));
    }
    state_ = static_cast<int>(state);
    return state_;
  }

 private:
  const check::Options& options_;
  std::mutex mutex_;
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
  const bool text = !options.json && !options.nagios;
  const bool terminal = isatty(fileno(stderr)) != 0;
  Run run(options);

  check::RunObserver observer;
  observer.started = [&](const check::Report& report, int localPort) {
    run.update([&](check::Report& shown) { shown = report; });
    if (text) print(check::textHeader(report, options, localPort));
  };
  observer.probed = [&](const check::ProbeResult& probe, int seq) {
    run.update([&](check::Report& shown) { shown.probes.push_back(probe); });
    if (text) print(check::textProbeLine(probe, seq, options.timeoutS));
  };
  observer.lifetimeRound = [&](const check::LifetimeRound& round) {
    if (round.results.empty()) {
      // A search takes minutes: say what it waits for, where someone watches.
      if (terminal) print(check::lifetimeProgress(round, options.timeoutS), stderr);
      return;
    }
    if (round.soFar.atLeastS > 0 || round.soFar.atMostS) {
      run.update([&](check::Report& shown) {
        shown.bindingLifetimeRun = true;
        shown.bindingLifetime = round.soFar;
      });
    }
    if (text) print(check::textLifetimeRound(round));
  };

  // Ctrl-C: the summary of what was measured, then the status it earns. The
  // handler only sets a flag; a watcher does the printing.
  std::signal(SIGINT, onInterrupt);
  std::mutex ending;
  std::condition_variable ended;
  bool done = false;
  std::thread watcher([&] {
    std::unique_lock lock(ending);
    // A signal handler can notify nobody: the flag is looked at every 50 ms.
    while (!ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
      if (interrupted) std::_Exit(run.finish(nullptr));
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
