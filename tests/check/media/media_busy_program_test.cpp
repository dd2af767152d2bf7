// A responder whose media session for the check's source is taken: the
// check reads its BUSY, waits it out where the run's bounds let it, and
// otherwise says the responder was busy, never that the path drops media.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "check/media/media_result.h"
#include "check/media/media_run.h"
#include "probe/media_format.h"
#include "responder/responder_process.h"
#include "support/media_peer.h"
#include "support/report_schema.h"
#include "support/udp_peer.h"

namespace {

using nlohmann::json;
using testsupport::Echoes;
using testsupport::MediaPeer;

// The first `count` cookie answers busy for `seconds`.
testsupport::BusyAnswers firstBusy(int count, std::uint32_t seconds) {
  return [count, seconds](int nth) {
    return nth < count ? std::optional<std::uint32_t>(seconds) : std::nullopt;
  };
}

check::MediaTrace mediaFrom(const MediaPeer& peer, double answerS,
                            std::optional<double> runLeftS = std::nullopt) {
  check::MediaSettings settings;
  settings.seconds = 1;
  settings.ports = {20000, 30000};
  settings.timeoutS = answerS;
  if (runLeftS) {
    settings.runEnds = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(*runLeftS));
  }
  return check::runMedia({probe::IpAddress::fromIpv4(testsupport::kLoopback), peer.port()},
                         settings);
}

// A peer whose first cookie answer says BUSY 1, then 2: within the bounds
// the check waits each out and streams; past them it streams nothing.
TEST(CheckMediaBusy, TheWaitWhereItFitsTheRunAndNoStreamWhereItDoesNot) {
  {
    const MediaPeer peer(Echoes::kAll, {}, 1, firstBusy(1, 1));
    const check::MediaTrace trace = mediaFrom(peer, 1);
    EXPECT_EQ(trace.busyWaitedS, 1);
    EXPECT_FALSE(trace.busySeconds);
    EXPECT_EQ(check::judgeMedia(trace, true).verdict, check::MediaVerdict::kAnswered);
    EXPECT_EQ(trace.sentAtMs.size(), 50U);
  }
  {
    // -W 0.5: a second's wait is past it.
    const MediaPeer peer(Echoes::kAll, {}, 1, firstBusy(1, 1));
    const check::MediaTrace trace = mediaFrom(peer, 0.5);
    EXPECT_EQ(trace.busySeconds, 1U);
    EXPECT_TRUE(trace.sentAtMs.empty());
    EXPECT_EQ(check::judgeMedia(trace, true).verdict, check::MediaVerdict::kResponderBusy);
  }
  {
    // Under -t, two waits of 2 s with room for the stream after them.
    const MediaPeer peer(Echoes::kAll, {}, 1, firstBusy(2, 2));
    const check::MediaTrace trace = mediaFrom(peer, 0.5, 30);
    EXPECT_EQ(trace.busyWaitedS, 4);
    EXPECT_EQ(check::judgeMedia(trace, true).verdict, check::MediaVerdict::kAnswered);
  }
  {
    // -t with 3 s left: 2 s of wait and the second's stream do not fit.
    const MediaPeer peer(Echoes::kAll, {}, 1, firstBusy(1, 2));
    const check::MediaTrace trace = mediaFrom(peer, 0.5, 3);
    EXPECT_EQ(trace.busySeconds, 2U);
    EXPECT_EQ(trace.busyWaitedS, 0);
    EXPECT_TRUE(trace.sentAtMs.empty());
  }
  {
    // Always busy: a few waits, then it says so.
    const MediaPeer peer(Echoes::kAll, {}, 1, firstBusy(100, 1));
    const check::MediaTrace trace = mediaFrom(peer, 1);
    EXPECT_EQ(trace.busyWaitedS, check::kMaxBusyWaits);
    EXPECT_EQ(trace.busySeconds, 1U);
  }
}

// The cookie came free, yet another check took the session before the
// stream began: nothing echoed, and asked again the responder says BUSY.
// A peer that echoes nothing and stays free is the path's one-way still.
TEST(CheckMediaBusy, NoEchoThenBusyIsTheRespondersNotThePaths) {
  const MediaPeer taken(Echoes::kNone, {}, 1, [](int nth) {
    return nth > 0 ? std::optional<std::uint32_t>(30) : std::nullopt;
  });
  const check::MediaTrace trace = mediaFrom(taken, 0.5);
  EXPECT_EQ(trace.sentAtMs.size(), 50U);
  EXPECT_EQ(trace.busySeconds, 30U);
  EXPECT_EQ(check::judgeMedia(trace, true).verdict, check::MediaVerdict::kResponderBusy);

  const MediaPeer free(Echoes::kNone);
  const check::MediaTrace dropped = mediaFrom(free, 0.5);
  EXPECT_FALSE(dropped.busySeconds);
  EXPECT_EQ(check::judgeMedia(dropped, true).verdict, check::MediaVerdict::kOneWay);
}

struct CheckRun {
  int exitCode = -1;
  json report;
};

CheckRun runCheck(const std::string& args) {
  const std::string command = std::string(CHECK_PATH) + " " + args + " 2>/dev/null";
  CheckRun run;
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.report = json::parse(out, nullptr, false);
  EXPECT_EQ(testsupport::schemaErrors(run.report), "") << out;
  return run;
}

bool hasFinding(const json& report, const std::string& id) {
  for (const json& finding : report["findings"]) {
    if (finding["id"] == id) return true;
  }
  return false;
}

// Two checks from one address (two people behind one NAT) against the real
// responder with a table of one session: one streams, the other is told
// the responder is busy and says so, UNKNOWN, nothing of the path.
TEST(CheckMediaBusy, TwoChecksFromOneAddressAgainstATableOfOne) {
  responder_test::ResponderProcess responder(
      {"-l", "127.0.0.1", "-p", "0", "--rate", "200", "--burst", "200", "--media-sessions", "1"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  const std::string args = "-c 1 --json --media=3 --media-port " +
                           std::to_string(responder.mediaPort()) +
                           " 127.0.0.1:" + std::to_string(responder.port());
  CheckRun first;
  std::thread firstRun([&] { first = runCheck(args); });
  // The second once the first streams; should it start first, the roles swap.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const CheckRun second = runCheck(args);
  firstRun.join();

  int answered = 0;
  int busy = 0;
  const CheckRun* const runs[] = {&first, &second};
  for (const CheckRun* run : runs) {
    const json& media = run->report["media"];
    if (media["verdict"] == "answered") {
      // Its own figures are judged elsewhere; here only that it streamed.
      ++answered;
      EXPECT_FALSE(hasFinding(run->report, "media-responder-busy")) << run->report.dump(2);
    } else {
      ++busy;
      EXPECT_EQ(media["verdict"], "responder-busy") << run->report.dump(2);
      EXPECT_EQ(run->exitCode, 3) << run->report.dump(2);
      EXPECT_TRUE(hasFinding(run->report, "media-responder-busy")) << run->report.dump(2);
      EXPECT_GE(media["busy_s"].get<int>(), 1);
      EXPECT_LE(media["busy_s"].get<int>(), 60);
      for (const char* id : {"media-one-way", "media-blocked", "media-quality"}) {
        EXPECT_FALSE(hasFinding(run->report, id)) << id;
      }
    }
  }
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(busy, 1);
}

// A flood of cookie requests in the check's address's name (forged, or
// another program on this host) takes every cookie the responder's
// per-source cookie limit lets through: the check's own are dropped, and
// the responder's limits answer says so. The check says the responder was
// busy, or, should one of its requests meet a fresh token, streams; never
// that the path blocks media.
TEST(CheckMediaBusy, ACookieFloodInTheChecksNameIsTheRespondersLimitNotThePath) {
  responder_test::ResponderProcess responder({"-l", "127.0.0.1", "-p", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  const int flood = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(flood, 0);
  sockaddr_in media{};
  media.sin_family = AF_INET;
  media.sin_port = htons(responder.mediaPort());
  media.sin_addr.s_addr = htonl(testsupport::kLoopback);
  std::atomic<bool> stop{false};
  // 200 a second, for at most 30 s, against a limit of 2 a second.
  std::thread flooder([&] {
    probe::CookieRequestText request;
    for (int sent = 0; sent < 6000 && !stop; ++sent) {
      probe::formatCookieRequest(static_cast<probe::MediaNonce>(sent), request);
      ::sendto(flood, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&media),
               sizeof media);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const CheckRun run = runCheck("-c 1 -W 0.5 --json --media=1 --media-port " +
                                std::to_string(responder.mediaPort()) +
                                " 127.0.0.1:" + std::to_string(responder.port()));
  stop = true;
  flooder.join();
  ::close(flood);

  const json& verdict = run.report["media"]["verdict"];
  EXPECT_TRUE(verdict == "responder-busy" || verdict == "answered") << run.report.dump(2);
  for (const char* id : {"media-one-way", "media-blocked"}) {
    EXPECT_FALSE(hasFinding(run.report, id)) << id << run.report.dump(2);
  }
  if (verdict == "responder-busy") {
    EXPECT_EQ(run.exitCode, 3) << run.report.dump(2);
    EXPECT_TRUE(run.report["media"]["busy_s"].is_null());
    EXPECT_GT(run.report["responder_limits"]["cookies"].get<int>(), 0) << run.report.dump(2);
  }
}

}  // namespace
