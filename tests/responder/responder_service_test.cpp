// The responder as a service manager and a monitoring system see it:
// readiness and status over the notify socket, syslog priorities on a
// journal stream, SIGHUP, and the counters scraped over HTTP.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "responder_process.h"
#include "support/udp_peer.h"

namespace {

using namespace std::chrono_literals;
using responder_test::Finished;
using responder_test::httpGet;
using responder_test::lastLine;
using responder_test::Launch;
using responder_test::ResponderProcess;
using responder_test::runResponder;
using responder_test::scrapeUntil;
using testsupport::UdpPeer;

constexpr std::string_view kProbe = "DARED PORT CHECK\r\n";
constexpr auto kWait = 5000ms;  // for what should come; never a measure of speed

// The service manager's end of NOTIFY_SOCKET: a datagram socket in a
// directory of its own, removed with it.
class NotifySocket {
 public:
  NotifySocket() {
    char pattern[] = "/tmp/dorodurur-notify-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    path_ = dir_ + "/notify";
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  Launch launch() const {
    Launch manager;
    manager.env = {"NOTIFY_SOCKET=" + path_};
    return manager;
  }

  // The next message, or nothing within `wait`.
  std::optional<std::string> receive(std::chrono::milliseconds wait) const {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t size = recv(fd_, buffer, sizeof buffer, 0);
    if (size < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(size));
  }

  // Messages until one contains `text`; every message seen, in order.
  std::vector<std::string> receiveUntil(const std::string& text) const {
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto message = receive(100ms);
      if (!message) continue;
      seen.push_back(*message);
      if (message->find(text) != std::string::npos) break;
    }
    return seen;
  }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
};

// A pids cgroup of the test's own with a limit on its tasks, as the unit's
// TasksMax sets one: under cgroup v1's pids hierarchy, or under v2's root
// where the pids controller is there. Removed at the end; groups left by an
// earlier run that crashed are removed at the start (one in use is not
// empty, and rmdir leaves it).
class PidsCgroup {
 public:
  explicit PidsCgroup(int maxTasks) {
    namespace fs = std::filesystem;
    const fs::path parent = pidsHierarchy();
    if (parent.empty()) return;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(parent, ignored)) {
      if (entry.path().filename().string().starts_with(kPrefix)) rmdir(entry.path().c_str());
    }
    const fs::path dir = parent / (kPrefix + std::to_string(getpid()));
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      reason_ = "cannot make a cgroup in " + parent.string() + ": " + std::strerror(errno);
      return;
    }
    dir_ = dir;
    std::ofstream(dir / "pids.max") << maxTasks << "\n" << std::flush;
    std::ifstream written(dir / "pids.max");
    int read = 0;
    if (!(written >> read) || read != maxTasks)
      reason_ = "cannot set " + (dir / "pids.max").string();
  }
  ~PidsCgroup() {
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  PidsCgroup(const PidsCgroup&) = delete;
  PidsCgroup& operator=(const PidsCgroup&) = delete;

  // Why the test cannot run here; empty when it can.
  const std::string& skipReason() const { return reason_; }
  Launch launch() const {
    Launch inside;
    inside.cgroupProcs = (dir_ / "cgroup.procs").string();
    return inside;
  }

 private:
  static constexpr const char* kPrefix = "dorodurur-test-pids-";

  std::filesystem::path pidsHierarchy() {
    if (geteuid() != 0) {
      reason_ = "a cgroup of its own needs root";
      return {};
    }
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, type, options, rest;
    std::filesystem::path unified;
    while (mounts >> device >> point >> type >> options && std::getline(mounts, rest)) {
      if (type == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos)
        return point;
      if (type == "cgroup2") unified = point;
    }
    std::string controllers;
    std::getline(std::ifstream(unified / "cgroup.controllers"), controllers);
    if (unified.empty() || (" " + controllers + " ").find(" pids ") == std::string::npos) {
      reason_ = "no pids cgroup controller on this system";
      return {};
    }
    std::ofstream(unified / "cgroup.subtree_control") << "+pids" << std::flush;
    return unified;
  }

  std::string reason_;
  std::filesystem::path dir_;
};

// TasksMax= of the unit as shipped.
int unitTasksMax() {
  std::ifstream unit(UNIT_PATH);
  for (std::string line; std::getline(unit, line);) {
    if (line.starts_with("TasksMax=")) return std::stoi(line.substr(9));
  }
  return -1;
}

std::string joined(const std::vector<std::string>& messages) {
  std::string text;
  for (const std::string& message : messages) text += "[" + message + "]";
  return text;
}

TEST(ResponderService, TellsTheServiceManagerItIsReadyAndHowItFares) {
  NotifySocket manager;
  ASSERT_TRUE(manager.ok());
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"}, manager.launch());
  ASSERT_TRUE(responder.listening()) << responder.err();
  const auto first = manager.receive(kWait);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "READY=1\nSTATUS=answered 0, ignored 0, limited 0");

  UdpPeer client;
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), "junk"));
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), kProbe));
  ASSERT_TRUE(client.receive(kWait));
  const auto updates = manager.receiveUntil("answered 1, ignored 1");
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back(), "STATUS=answered 1, ignored 1, limited 0") << joined(updates);

  EXPECT_EQ(responder.stop(SIGTERM).exitCode, 0);
  EXPECT_EQ(manager.receiveUntil("STOPPING=1").back(),
            "STOPPING=1\nSTATUS=answered 1, ignored 1, limited 0");
}

TEST(ResponderService, NeverReportsReadyWhenItCannotListen) {
  NotifySocket manager;
  ASSERT_TRUE(manager.ok());
  UdpPeer taken;
  ASSERT_EQ(taken.bindError(), 0);
  const Finished finished = runResponder(
      {"--listen", "127.0.0.1", "--port", std::to_string(taken.port())}, manager.launch());
  EXPECT_EQ(finished.exitCode, 1);
  EXPECT_FALSE(manager.receive(0ms)) << "a message came although it exited";
}

TEST(ResponderService, LinesOnTheJournalCarryTheirPriority) {
  Launch journal;
  journal.stderrIsJournal = true;
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  UdpPeer taken;
  ASSERT_EQ(taken.bindError(), 0);
  const std::string port = std::to_string(taken.port());
  const std::vector<Case> cases = {
      {{"--bogus"}, 2, "<3>dorodurur-responder: unknown argument '--bogus' (see --help)\n"},
      {{"-l", "127.0.0.1", "-p", port},
       1,
       "<3>dorodurur-responder: cannot listen on 127.0.0.1:" + port + ": Address already in use\n"},
  };
  for (const Case& c : cases) {
    const Finished finished = runResponder(c.args, journal);
    EXPECT_EQ(finished.exitCode, c.exitCode) << c.args[0];
    EXPECT_EQ(finished.err, c.err);
  }

  ResponderProcess responder({"-l", "127.0.0.1", "-p", "0"}, journal);
  ASSERT_TRUE(responder.listening()) << responder.err();
  EXPECT_TRUE(responder.err().starts_with("<5>dorodurur-responder: listening on 127.0.0.1:"))
      << responder.err();
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "<5>dorodurur-responder: answered 0, ignored 0, limited 0");

  // The verbose lines too: at info, below what `journalctl -p notice` shows.
  ResponderProcess verbose({"-l", "127.0.0.1", "-p", "0", "-v"}, journal);
  ASSERT_TRUE(verbose.listening()) << verbose.err();
  UdpPeer client;
  ASSERT_TRUE(client.send("127.0.0.1", verbose.port(), kProbe));
  ASSERT_TRUE(client.receive(kWait));
  const std::string err = verbose.stop(SIGTERM).err;
  EXPECT_NE(err.find("\n<6>dorodurur-responder: probe from 127.0.0.1:" +
                     std::to_string(client.port()) + " to 127.0.0.1: answered\n"),
            std::string::npos)
      << err;
}

TEST(ResponderService, HangupLogsTheCountersAndGoesOn) {
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), kProbe));
  ASSERT_TRUE(client.receive(kWait));
  ASSERT_EQ(responder.signal(SIGHUP), 0);
  // Still serving after the hangup.
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), kProbe));
  ASSERT_TRUE(client.receive(kWait)) << "no reply after SIGHUP";
  const Finished finished = responder.stop(SIGTERM);
  EXPECT_EQ(finished.exitCode, 0);
  const std::string logged = "dorodurur-responder: answered 1, ignored 0, limited 0\n";
  EXPECT_NE(finished.err.find(logged), std::string::npos) << finished.err;
  EXPECT_EQ(lastLine(finished.err), "dorodurur-responder: answered 2, ignored 0, limited 0");
}

// A terminal held with ^S, or a log reader that stopped reading: the lines
// wait, the probes do not. What the full pipe cannot take is dropped and
// counted, and the summary still comes once the pipe is read again.
TEST(ResponderService, AStalledStderrNeverStopsServing) {
  Launch stalled;
  stalled.errPipeBytes = 4096;  // one page, a few dozen lines
  ResponderProcess responder({"-l", "127.0.0.1", "-p", "0", "-v", "--rate", "1000000", "--burst",
                              "1000000", "--total-rate", "1000000"},
                             stalled);
  ASSERT_TRUE(responder.listening()) << responder.err();
  // Many more lines than the pipe holds; nobody reads them until the stop.
  constexpr int kProbes = 1000;
  UdpPeer client;
  int answered = 0;
  for (; answered < kProbes; ++answered) {
    ASSERT_TRUE(client.send("127.0.0.1", responder.port(), kProbe));
    if (!client.receive(kWait)) break;
  }
  EXPECT_EQ(answered, kProbes) << "it stopped answering once stderr was full";
  const Finished finished = responder.stop(SIGTERM);
  EXPECT_EQ(finished.exitCode, 0);
  std::smatch match;
  const std::string summary = lastLine(finished.err);
  ASSERT_TRUE(std::regex_match(
      summary, match,
      std::regex(
          "dorodurur-responder: answered ([0-9]+), ignored 0, limited 0, log-dropped ([0-9]+)")))
      << summary;
  EXPECT_EQ(std::stoi(match[1]), answered);
  EXPECT_GT(std::stoi(match[2]), 0);
  EXPECT_LT(std::stoi(match[2]), answered);
}

TEST(ResponderService, ServesItsCountersForPrometheusOnlyWhenAsked) {
  ResponderProcess plain({"--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(plain.listening()) << plain.err();
  EXPECT_EQ(plain.metricsPort(), 0) << plain.err();

  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0", "--rate", "1", "--burst", "1",
                              "--metrics", "127.0.0.1:0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  ASSERT_NE(responder.metricsPort(), 0) << responder.err();
  UdpPeer client;
  for (const std::string_view datagram : {kProbe, kProbe, std::string_view("junk")})
    ASSERT_TRUE(client.send("127.0.0.1", responder.port(), datagram));
  ASSERT_TRUE(client.receive(kWait));

  // The counters are handed to the HTTP side once a second.
  const std::string answered = "dorodurur_responder_datagrams_total{outcome=\"answered\"} 1\n";
  std::string scraped;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (scraped.find(answered) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    usleep(100000);
    scraped = httpGet(responder.metricsPort(), "/metrics");
  }
  EXPECT_TRUE(scraped.starts_with("HTTP/1.1 200 OK\r\n")) << scraped;
  EXPECT_NE(scraped.find("\r\nContent-Type: text/plain"), std::string::npos) << scraped;
  for (const char* line : {"# TYPE dorodurur_responder_datagrams_total counter\n", answered.c_str(),
                           "dorodurur_responder_datagrams_total{outcome=\"ignored\"} 1\n",
                           "dorodurur_responder_datagrams_total{outcome=\"limited\"} 1\n",
                           "dorodurur_responder_ignored_total{reason=\"not-request\"} 1\n",
                           "dorodurur_responder_ignored_total{reason=\"source-port\"} 0\n",
                           "dorodurur_responder_source_evictions_total 0\n",
                           "dorodurur_responder_replies_unsent_total 0\n"}) {
    EXPECT_NE(scraped.find(line), std::string::npos) << line << "in:\n" << scraped;
  }
  EXPECT_EQ(responder.stop(SIGTERM).exitCode, 0);
}

// A client that opens a connection and says nothing, or half a request,
// holds one of the HTTP server's threads until its read times out: a scrape
// beside it is still answered, and the server lets the slow ones go.
TEST(ResponderService, SlowClientsHoldUpNoScrape) {
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0", "--metrics", "127.0.0.1:0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  ASSERT_NE(responder.metricsPort(), 0) << responder.err();
  struct Slow {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~Slow() { close(fd); }
  };
  Slow slow[2];
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(responder.metricsPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (const Slow& client : slow) {
    ASSERT_EQ(connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  const std::string half = "GET /metrics HTTP/1.0\r\n";
  ASSERT_EQ(send(slow[1].fd, half.data(), half.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(half.size()));
  const auto taken = std::chrono::steady_clock::now();
  usleep(100000);  // the server has taken both to its threads

  const std::string scraped = httpGet(responder.metricsPort(), "/metrics");
  EXPECT_TRUE(scraped.starts_with("HTTP/1.1 200 OK\r\n")) << scraped;
  // Held while the scrape was served, unless the server's own idle limit
  // (0.25 s) had passed by then, as on a slow sanitizer build.
  if (std::chrono::steady_clock::now() - taken < std::chrono::milliseconds(200)) {
    for (const Slow& client : slow) {
      pollfd held{client.fd, POLLIN, 0};
      EXPECT_EQ(poll(&held, 1, 0), 0) << "the slow client was let go before the scrape";
    }
  }
  // Then they time out, well before the library's default of 30 s.
  for (const Slow& client : slow) {
    pollfd closed{client.fd, POLLIN, 0};
    ASSERT_EQ(poll(&closed, 1, 15000), 1) << "the slow client is still held";
    char buffer[512];
    while (recv(client.fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  EXPECT_EQ(responder.stop(SIGTERM).exitCode, 0);
}

// With --metrics, as /etc/default's own example has it, the responder runs
// and serves under the unit's limit on tasks; under a lower one the thread
// that cannot start is named and it exits with status 1, which the unit
// restarts after 2 s, never an abort.
TEST(ResponderService, RunsWithItsMetricsUnderTheUnitsTasksMax) {
  const int tasksMax = unitTasksMax();
  ASSERT_GT(tasksMax, 0) << "no TasksMax= in " << UNIT_PATH;
  {
    const PidsCgroup limit(tasksMax);
    if (!limit.skipReason().empty()) GTEST_SKIP() << limit.skipReason();
    ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0", "--metrics", "127.0.0.1:0"},
                               limit.launch());
    ASSERT_TRUE(responder.listening()) << responder.err();
    EXPECT_TRUE(scrapeUntil(responder.metricsPort(), "dorodurur_responder_media_sessions 0\n")
                    .starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(responder.stop(SIGTERM).exitCode, 0);
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer the leak check needs a thread of its own at exit, which "
                  "the tighter limits below refuse";
#endif
  struct Case {
    int tasks;
    std::string err;
  };
  const std::string metrics = "dorodurur-responder: cannot serve metrics on 127.0.0.1:0: ";
  for (const Case& c : std::vector<Case>{
           {1,
            "dorodurur-responder: cannot start the log's thread: Resource temporarily "
            "unavailable\n"},
           {2, metrics + "cannot start a thread: Resource temporarily unavailable\n"},
           {4, metrics + "could start only 2 of its 5 threads\n"},
       }) {
    const PidsCgroup limit(c.tasks);
    ASSERT_EQ(limit.skipReason(), "");
    const Finished finished = runResponder(
        {"--listen", "127.0.0.1", "--port", "0", "--metrics", "127.0.0.1:0"}, limit.launch());
    EXPECT_EQ(finished.exitCode, 1) << c.tasks << " tasks: " << finished.err;
    EXPECT_EQ(finished.err, c.err) << c.tasks << " tasks";
  }
}

TEST(ResponderService, AMetricsAddressItCannotTakeExitsWithStatus1) {
  // 192.0.2.0/24 is documentation-only: no machine has it.
  const Finished finished =
      runResponder({"--listen", "127.0.0.1", "--port", "0", "--metrics", "192.0.2.1:9560"});
  EXPECT_EQ(finished.exitCode, 1);
  EXPECT_TRUE(
      finished.err.starts_with("dorodurur-responder: cannot serve metrics on 192.0.2.1:9560"))
      << finished.err;
}

}  // namespace
