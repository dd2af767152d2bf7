// The built check's --media against a scripted media peer on loopback: the
// cookie, the stream and its echoes end to end, and what a peer that keeps
// some of them back makes of the verdict, the figures and the exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "scripted_server.h"
#include "support/media_peer.h"
#include "support/report_schema.h"

namespace {

using nlohmann::json;
using testsupport::Echoes;
using testsupport::MediaPeer;

struct Finished {
  int exitCode = -1;
  json report;
};

Finished runCheck(const std::string& args) {
  const std::string out = ::testing::TempDir() + "media-check-" + std::to_string(::getpid());
  const std::string command = std::string(CHECK_PATH) + " " + args + " >" + out + " 2>/dev/null";
  const int status = std::system(command.c_str());
  std::ifstream file(out);
  std::stringstream text;
  text << file.rdbuf();
  Finished run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.report = json::parse(text.str(), nullptr, false);
  EXPECT_EQ(testsupport::schemaErrors(run.report), "") << text.str();
  return run;
}

std::string mediaRun(const checktest::ScriptedServer& server, const MediaPeer& media) {
  return "-c 2 -i 0.2 --json --media=1 --media-port " + std::to_string(media.port()) +
         " 127.0.0.1:" + std::to_string(server.port());
}

TEST(CheckMediaProgram, EveryEchoBackIsAGoodCall) {
  const checktest::ScriptedServer server({});
  const MediaPeer media(Echoes::kAll);
  const Finished run = runCheck(mediaRun(server, media));
  const json& m = run.report["media"];
  EXPECT_EQ(run.exitCode, 0) << m.dump(2);
  EXPECT_EQ(m["verdict"], "answered");
  for (const char* way : {"upstream", "downstream"}) {
    EXPECT_EQ(m[way]["sent"], 50) << way;
    EXPECT_EQ(m[way]["received"], 50) << way;
    EXPECT_EQ(m[way]["loss_percent"], 0) << way;
    EXPECT_TRUE(m[way]["dscp_kept"].is_null()) << "the peer told no DSCP: " << way;
  }
  EXPECT_EQ(m["downstream"]["max_burst"], 0);
  EXPECT_GE(m["rtt_ms"]["min"].get<double>(), 0);
  EXPECT_GT(m["mos"].get<double>(), 4.2);
  EXPECT_EQ(m["grade"], "good");
}

// One echo in five lost on the way back: 20% at random, which G.711 with
// concealment does not survive well (R about 51, MOS 2.6).
TEST(CheckMediaProgram, LossOnTheWayBackIsTheDownstreamsAndRatesTheCall) {
  const checktest::ScriptedServer server({});
  const MediaPeer media(Echoes::kEveryFifthLostOnTheWayBack);
  const Finished run = runCheck(mediaRun(server, media));
  const json& m = run.report["media"];
  EXPECT_EQ(run.exitCode, 2) << m.dump(2);
  // The last echo (the 50th, number 49) is one of those lost: each way is
  // known up to the last echo that came, which answered the 49th packet.
  EXPECT_EQ(m["upstream"]["sent"], 49) << m.dump(2);
  EXPECT_EQ(m["upstream"]["received"], 49);
  EXPECT_EQ(m["upstream"]["loss_percent"], 0);
  EXPECT_EQ(m["downstream"]["sent"], 49);
  EXPECT_EQ(m["downstream"]["received"], 40);
  EXPECT_EQ(m["downstream"]["max_burst"], 1);
  EXPECT_NEAR(m["mos"].get<double>(), 2.6, 0.15);
  EXPECT_EQ(m["grade"], "poor");
}

TEST(CheckMediaProgram, NothingOrTheCookieAloneBackFailsTheCall) {
  struct Case {
    const char* name;
    Echoes echoes;
    const char* verdict;
  };
  for (const Case& c : {Case{"no cookie", Echoes::kNoCookie, "blocked"},
                        Case{"cookie, no echo", Echoes::kNone, "one-way"}}) {
    const checktest::ScriptedServer server({});
    const MediaPeer media(c.echoes);
    const Finished run = runCheck(mediaRun(server, media));
    const json& m = run.report["media"];
    EXPECT_EQ(m["verdict"], c.verdict) << c.name;
    EXPECT_EQ(run.exitCode, 2) << c.name;
    EXPECT_TRUE(m["mos"].is_null()) << c.name;
    EXPECT_TRUE(m["upstream"]["received"].is_null()) << c.name;
  }
}

}  // namespace
