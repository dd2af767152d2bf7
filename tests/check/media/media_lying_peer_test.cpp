// The check's --media against a media peer that lies on loopback: echoes
// whose fields no responder could have written, and a flood of copies. What
// it reports stays within what the check itself sent and saw.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "check/media/media_run.h"
#include "scripted_server.h"
#include "support/media_peer.h"
#include "support/report_schema.h"

namespace {

using nlohmann::json;
using testsupport::EchoEdit;
using testsupport::Echoes;
using testsupport::MediaPeer;

json runCheck(const checktest::ScriptedServer& server, const MediaPeer& media, int& exitCode) {
  const std::string out = ::testing::TempDir() + "media-lie-" + std::to_string(::getpid());
  const std::string command =
      std::string(CHECK_PATH) + " -c 2 -i 0.2 --json --media=1 --media-port " +
      std::to_string(media.port()) + " 127.0.0.1:" + std::to_string(server.port()) + " >" + out +
      " 2>/dev/null";
  const int status = std::system(command.c_str());
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream file(out);
  std::stringstream text;
  text << file.rdbuf();
  json report = json::parse(text.str(), nullptr, false);
  EXPECT_EQ(testsupport::schemaErrors(report), "") << text.str();
  return report;
}

bool hasFinding(const json& report, const std::string& id) {
  for (const json& finding : report["findings"]) {
    if (finding["id"] == id) return true;
  }
  return false;
}

// Five echoes of the fifty (the peer's numbers 3, 13, ... 43) edited as the
// case says; the rest as a responder makes them.
EchoEdit everyTenth(const std::function<void(probe::MediaEcho&)>& lie) {
  return [lie](probe::MediaEcho& echo) {
    if (echo.rtp.sequence % 10 == 3) lie(echo);
  };
}

TEST(CheckMediaLyingPeer, EditedEchoesAreCountedAndNoFigureLeavesItsRange) {
  struct Case {
    const char* name;
    std::function<void(probe::MediaEcho&)> lie;
  };
  const std::vector<Case> cases = {
      {"a forged send time", [](probe::MediaEcho& e) { e.sentMicros += 1'000'000'000'000; }},
      {"a forged jitter", [](probe::MediaEcho& e) { e.jitterMicros = 0xFFFFFFFF; }},
      {"an echo numbered 65535", [](probe::MediaEcho& e) { e.rtp.sequence = 65535; }},
      {"a forged count", [](probe::MediaEcho& e) { e.received = 1'000'000'000; }},
  };
  for (const Case& c : cases) {
    const checktest::ScriptedServer server({});
    const MediaPeer media(Echoes::kAll, everyTenth(c.lie));
    int exitCode = -1;
    const json report = runCheck(server, media, exitCode);
    // A copy: a key missing reads as null, not as a failed assertion.
    json m = report["media"];
    ASSERT_EQ(m["verdict"], "answered") << c.name << m.dump(2);
    EXPECT_EQ(m["invalid_echoes"], 5) << c.name << m.dump(2);
    EXPECT_TRUE(hasFinding(report, "media-invalid-echoes")) << c.name;
    EXPECT_EQ(m["upstream"]["sent"], 50) << c.name;
    EXPECT_LE(m["upstream"]["received"].get<int>(), 50) << c.name;
    EXPECT_EQ(m["downstream"]["sent"], 50) << c.name << m.dump(2);
    EXPECT_LE(m["downstream"]["loss_percent"].get<double>(), 10) << c.name;
    EXPECT_GE(m["rtt_ms"]["min"].get<double>(), 0) << c.name;
    EXPECT_LT(m["rtt_ms"]["max"].get<double>(), 1000) << c.name;
    EXPECT_LT(m["upstream"]["jitter_ms"].get<double>(), 1000) << c.name;
    EXPECT_LT(m["one_way_delay_ms"].get<double>(), 1000) << c.name;
    EXPECT_GT(m["r_factor"].get<double>(), 0) << c.name;
  }
}

// Every echo edited: nothing is believed, nothing rated, and no network is
// blamed for it.
TEST(CheckMediaLyingPeer, NoEchoBelievedIsNoCallRatedAndNoNetworkBlamed) {
  const checktest::ScriptedServer server({});
  const MediaPeer media(Echoes::kAll, [](probe::MediaEcho& e) { e.sentMicros += 1000; });
  int exitCode = -1;
  const json report = runCheck(server, media, exitCode);
  json m = report["media"];
  EXPECT_EQ(m["verdict"], "invalid") << m.dump(2);
  EXPECT_EQ(m["invalid_echoes"], 50);
  EXPECT_TRUE(m["rtt_ms"].is_null());
  EXPECT_TRUE(m["mos"].is_null());
  EXPECT_TRUE(hasFinding(report, "media-invalid-echoes"));
  EXPECT_FALSE(hasFinding(report, "media-one-way"));
  EXPECT_EQ(exitCode, 1) << report["findings"].dump(2);
}

// A peer that sends each echo 300 times: the check keeps no more than two
// echoes a packet it sent, and counts the rest, never believed.
TEST(CheckMediaLyingPeer, AFloodIsKeptWithinWhatWasSent) {
  const MediaPeer media(Echoes::kAll, {}, 300);
  check::MediaSettings settings;
  settings.seconds = 1;
  settings.ports = {20000, 30000};
  settings.timeoutS = 0.5;
  const check::MediaTrace trace =
      check::runMedia({probe::IpAddress::fromIpv4(testsupport::kLoopback), media.port()}, settings);
  ASSERT_EQ(trace.sentAtMs.size(), 50U);
  EXPECT_LE(trace.echoes.size(), 2 * trace.sentAtMs.size());
  EXPECT_GT(trace.unkept, 0);
  const check::MediaResult result = check::judgeMedia(trace, true);
  EXPECT_EQ(result.downstream.received, 50);
  EXPECT_GE(result.downstream.duplicates.value_or(0), 1);
  EXPECT_EQ(result.invalidEchoes, trace.unkept);
}

}  // namespace
