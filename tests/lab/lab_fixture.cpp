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

StunServer::StunServer(const Lab& lab, const std::vector<std::string>& addresses)
    : dir_(std::filesystem::path(kOwnersDir) / (lab.server().name() + ".stun")) {
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  // It logs to stdout; the shell hands that to the standard error the
  // Process reads.
  std::vector<std::string> argv{"sh",
                                "-c",
                                "exec \"$0\" \"$@\" 1>&2",
                                "turnserver",
                                "-n",
                                "--stun-only",
                                "--no-cli",
                                "--no-tcp",
                                "--no-tls",
                                "--no-dtls",
                                "--simple-log",
                                "--log-file",
                                "stdout",
                                "--listening-port",
                                std::to_string(kStunPort),
                                "--pidfile",
                                (dir_ / "pid").string(),
                                "--userdb",
                                (dir_ / "db").string()};
  for (const std::string& address : addresses) argv.insert(argv.end(), {"-L", address});
  process_ = std::make_unique<Process>(lab.server().name(), argv, environmentWithout({}));
  // Printed once its listeners are all open.
  if (!process_->waitForErr("Total General servers", 10s)) {
    throw std::runtime_error("lab: turnserver did not start: " + process_->err());
  }
}

StunServer::~StunServer() {
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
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
