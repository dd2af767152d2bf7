#include "lab_fixture.h"

#include <stdexcept>

#include "support/report_schema.h"

namespace lab {

std::unique_ptr<Process> startResponder(const Lab& lab, const char* address,
                                        const std::vector<std::string>& options) {
  std::vector<std::string> argv{RESPONDER_PATH, "--listen", address, "--port",
                                std::to_string(kSipPort)};
  argv.insert(argv.end(), options.begin(), options.end());
  auto responder = std::make_unique<Process>(lab.server().name(), argv, environmentWithout({}));
  if (!responder->waitForErr("listening on", 10s)) {
    throw std::runtime_error("lab: the responder did not start: " + responder->err());
  }
  return responder;
}

CheckRun runCheck(const Lab& lab, std::vector<std::string> args,
                  std::chrono::milliseconds patience) {
  args.insert(args.begin(), {CHECK_PATH, "--json"});
  const Finished finished = runToEnd(args, "", lab.client().name(), patience);
  CheckRun run{finished.exitCode, nlohmann::json::parse(finished.out, nullptr, false),
               finished.err};
  // Every report the lab makes is held to the documented schema.
  if (!run.report.is_discarded()) {
    EXPECT_EQ(testsupport::schemaErrors(run.report), "") << finished.out;
  }
  return run;
}

}  // namespace lab
