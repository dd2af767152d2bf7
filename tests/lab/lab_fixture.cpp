/*
 * Runs the built responder in the server's namespace and the built check in the client's, then
 * reads what they said: the check's JSON report (held to the schema), its findings by id, and the
 * responder's counters from the summary a SIGHUP makes it log.
 */
#include "lab_fixture.h"

#include <signal.h>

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
  // Parsing without exceptions turns stdout that is not JSON into a discarded value, so the caller
  // still gets the exit code and stderr.
  CheckRun run{finished.exitCode, nlohmann::json::parse(finished.out, nullptr, false),
               finished.err};
  // Every report the lab makes is held to the documented schema.
  if (!run.report.is_discarded()) {
    EXPECT_EQ(testsupport::schemaErrors(run.report), "") << finished.out;
  }
  return run;
}

bool hasFinding(const nlohmann::json& report, const std::string& id) {
  return !findingSeverity(report, id).empty();
}

std::string findingSeverity(const nlohmann::json& report, const std::string& id) {
  // The first finding with a matching id wins.
  for (const nlohmann::json& finding : report["findings"]) {
    if (finding["id"] == id) return finding["severity"];
  }
  return "";
}

std::uint64_t responderCounter(Process& responder, const std::string& name) {
  // The summary reads "answered N, ignored N, limited N, ...": the name
  // after a comma is never the end of another's ("media-limited").
  const std::string key = ", " + name + " ";
  // Only what is logged after this point is searched, so an earlier SIGHUP's summary is never
  // read.
  const std::size_t from = responder.err().size();
  if (::kill(responder.pid(), SIGHUP) != 0 || !responder.waitForErr(key, 5s, from) ||
      !responder.waitForErr("\n", 1s, responder.err().find(key, from))) {
    throw std::runtime_error("lab: the responder logged no " + name + ": " + responder.err());
  }
  // For "answered 3, limited 2\n" and name "limited", at points at "2", and stoull reads up to the
  // newline.
  const std::size_t at = responder.err().find(key, from) + key.size();
  return std::stoull(responder.err().substr(at));
}

}  // namespace lab
