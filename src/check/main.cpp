// dorodurur-check: a series of UDP probes to a server's port 5060, judged as
// a monitoring plugin judges a service. See --help.

#include <cstdio>
#include <string>

#include "check/options.h"
#include "check/render.h"
#include "check/runner.h"

namespace {

void print(const std::string& text, std::FILE* to = stdout) {
  std::fputs(text.c_str(), to);
  std::fflush(to);
}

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
  check::RunObserver observer;
  if (text) {
    observer.started = [&options](const check::Report& report, int localPort) {
      print(check::textHeader(report, options, localPort));
    };
    observer.probed = [&options](const check::ProbeResult& probe, int seq) {
      print(check::textProbeLine(probe, seq, options.timeoutS));
    };
    observer.progress = [](const std::string& line) { print(line); };
  }
  const check::Report report = check::runCheck(options, observer);
  const check::State state = check::stateOf(report, options.warning, options.critical);
  if (options.json) {
    print(check::renderJson(report, state));
  } else if (options.nagios) {
    print(check::renderNagios(report, state, options));
  } else {
    print(check::textSummary(report, state));
  }
  return static_cast<int>(state);
}
