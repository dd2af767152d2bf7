/*
 * Runs turnserver as a STUN-only server in the server namespace for as long as the object lives.
 * The constructor clears a directory for its pid file and database, starts it with one -L per
 * address, and waits for its ready line. The destructor kills it, then deletes that directory.
 */
#include "stun_server.h"

#include <stdexcept>

namespace lab {

StunServer::StunServer(const Lab& lab, const std::vector<std::string>& addresses)
    : dir_(std::filesystem::path(kOwnersDir) / (lab.server().name() + ".stun")) {
  // Cleared first, so files left by an earlier run under the same server name are gone.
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
  // sh takes turnserver as $0 and the rest as $@, so exec replaces the shell with turnserver.
  process_ = std::make_unique<Process>(lab.server().name(), argv, environmentWithout({}));
  // Printed once its listeners are all open.
  if (!process_->waitForErr("Total General servers", 10s)) {
    throw std::runtime_error("lab: turnserver did not start: " + process_->err());
  }
}

// The process is killed before its pid file and database are removed.
StunServer::~StunServer() {
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace lab
