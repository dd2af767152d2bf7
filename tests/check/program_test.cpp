// The built dorodurur-check, run for real against loopback servers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "net/socket.h"
#include "scripted_server.h"

namespace {

using checktest::Script;
using checktest::ScriptedServer;
using nlohmann::json;

// Scripts by what they change from the plain server.
Script script(void (*change)(Script&)) {
  Script s;
  change(s);
  return s;
}

struct Finished {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The arguments are the test's own words, never quoted specially.
Finished runCheck(const std::string& args) {
  const std::string base = ::testing::TempDir() + "check-" + std::to_string(::getpid());
  const std::string command =
      std::string(CHECK_PATH) + " " + args + " >" + base + ".out 2>" + base + ".err";
  const int status = std::system(command.c_str());
  Finished run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(base + ".out");
  run.err = slurp(base + ".err");
  return run;
}

std::string at(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A loopback port nobody listens on: bound by the system's choice, then let go.
std::uint16_t closedPort(probe::Family family = probe::Family::kIpv4) {
  const net::SocketLayer layer;
  net::UdpSocket socket;
  const probe::Endpoint loopback = family == probe::Family::kIpv6
                                       ? probe::Endpoint{probe::IpAddress::ipv6Loopback(), 0}
                                       : probe::Endpoint::ipv4(0x7F000001, 0);
  probe::Endpoint local{};
  if (!socket.open(family) || socket.bind(loopback) != 0 || socket.localEndpoint(local) != 0) {
    ADD_FAILURE() << "no loopback socket";
  }
  return local.port;
}

TEST(CheckProgram, AnsweredRunInJsonFromAChosenPort) {
  const ScriptedServer server({});
  const std::uint16_t from = closedPort();
  const Finished run =
      runCheck("-c 3 -i 0.2 --json --from-port " + std::to_string(from) + " " + at(server.port()));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const json object = json::parse(run.out);
  EXPECT_EQ(object["target"], at(server.port()));
  EXPECT_EQ(object["address"], at(server.port()));
  EXPECT_EQ(object["verdict"], "answered");
  EXPECT_EQ(object["sent"], 3);
  EXPECT_EQ(object["received"], 3);
  EXPECT_EQ(object["loss_percent"], 0);
  EXPECT_GT(object["rtt_ms"]["min"].get<double>(), 0);
  EXPECT_EQ(object["mapped"], json({at(from)}));
  EXPECT_EQ(object["mapping_changed"], false);
  EXPECT_EQ(object["alg"]["upstream"], "not-tested");
  EXPECT_TRUE(object["binding_lifetime_s"].is_null());
}

TEST(CheckProgram, TextLinesLikePingAndAChangingMapping) {
  const ScriptedServer server(script([](Script& s) { s.shiftMapping = true; }));
  const Finished run = runCheck("-c 2 -i 0.2 localhost:" + std::to_string(server.port()));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::istringstream lines(run.out);
  std::string line;
  std::getline(lines, line);
  const std::string header = "CHECK localhost:" + std::to_string(server.port()) + " (" +
                             at(server.port()) + ") from port ";
  EXPECT_EQ(line.rfind(header, 0), 0u) << line;
  for (const char* prefix : {"seq=1 OK 127.0.0.1:", "seq=2 OK 127.0.0.1:", "--- localhost:",
                             "2 sent, 2 received, 0% loss", "rtt min/avg/max/mdev = ",
                             "mapped 127.0.0.1:", "verdict: answered", "status: OK"}) {
    std::getline(lines, line);
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << "expected " << prefix << ", got " << line;
  }
  EXPECT_NE(run.out.find("(changed)"), std::string::npos) << run.out;
}

TEST(CheckProgram, NothingBackIsCriticalWithTheVerdictSaying) {
  // A socket that never reads: the probes vanish.
  const net::SocketLayer layer;
  net::UdpSocket silent;
  probe::Endpoint local{};
  ASSERT_TRUE(silent.open());
  ASSERT_EQ(silent.bind(probe::Endpoint::ipv4(0x7F000001, 0)), 0);
  ASSERT_EQ(silent.localEndpoint(local), 0);

  struct Case {
    const char* name;
    std::string target;
    const char* verdict;
  };
  const Case cases[] = {
      {"silent", at(local.port), "silent"},
      {"refused", at(closedPort()), "refused"},
      // Fails inside the resolver: an empty label is no name to ask about.
      {"dns failure", "nonexistent..invalid", "dns-failure"},
  };
  for (const Case& c : cases) {
    const Finished run = runCheck("-c 2 -i 0.2 -W 0.3 --json " + c.target);
    EXPECT_EQ(run.exitCode, 2) << c.name << run.out << run.err;
    const json object = json::parse(run.out);
    EXPECT_EQ(object["verdict"], c.verdict) << c.name;
    EXPECT_EQ(object["status"], "CRITICAL") << c.name;
    EXPECT_EQ(object["received"], 0) << c.name;
    EXPECT_TRUE(object["rtt_ms"].is_null()) << c.name;
  }
  const Finished nagios = runCheck("--nagios nonexistent..invalid");
  EXPECT_EQ(nagios.exitCode, 2);
  EXPECT_EQ(nagios.out.rfind("DORODURUR CRITICAL - dns-failure: Socket Error # 11001", 0), 0u)
      << nagios.out;
}

TEST(CheckProgram, LimitsGiveWarningAndCriticalExitCodes) {
  const ScriptedServer server({});
  const std::string target = " -c 2 -i 0.2 --nagios " + at(server.port());
  // Any round trip takes longer than a nanosecond.
  const Finished warning = runCheck("-w 0.000001,20%" + target);
  EXPECT_EQ(warning.exitCode, 1) << warning.out;
  EXPECT_EQ(warning.out.rfind("DORODURUR WARNING - answered, 2/2 received, 0% loss", 0), 0u)
      << warning.out;
  EXPECT_NE(warning.out.find(" | rta="), std::string::npos);
  const Finished critical = runCheck("-w 0.000001,20% --critical 0.000001,60%" + target);
  EXPECT_EQ(critical.exitCode, 2) << critical.out;
}

TEST(CheckProgram, BadArgumentsExitUnknown) {
  for (const char* args :
       {"", "-c 0 localhost", "--bogus localhost", "-i 0.1 localhost", "localhost:99999",
        "--json --nagios localhost", "-4 -6 localhost", "-4 [::1]:5060"}) {
    const Finished run = runCheck(args);
    EXPECT_EQ(run.exitCode, 3) << args;
    EXPECT_EQ(run.out, "") << args;
    EXPECT_NE(run.err.find("usage: dorodurur-check"), std::string::npos) << args << run.err;
  }
  const Finished help = runCheck("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--binding-lifetime[=MAX]"), std::string::npos);
}

// Over IPv6 every part of a run works as over IPv4: the probes and the
// mapping the server saw, the SIP-helper test and the lifetime search, a
// refusal told by ICMPv6. -6 makes "localhost" ::1; an IPv6 address needs no -6.
TEST(CheckProgram, Ipv6RunsTheSameChecks) {
  const ScriptedServer plain(script([](Script& s) { s.family = probe::Family::kIpv6; }));
  const ScriptedServer rewriting(script([](Script& s) {
    s.family = probe::Family::kIpv6;
    s.rewriteUpstream = true;
  }));
  const std::string port = std::to_string(plain.port());
  {
    const Finished run =
        runCheck("-6 -c 2 -i 0.2 --json --alg --binding-lifetime=2 localhost:" + port);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const json object = json::parse(run.out);
    EXPECT_EQ(object["address"], "[::1]:" + port);
    EXPECT_EQ(object["verdict"], "answered");
    EXPECT_EQ(object["received"], 2);
    ASSERT_EQ(object["mapped"].size(), 1u) << object["mapped"];
    EXPECT_EQ(object["mapped"][0].get<std::string>().rfind("[::1]:", 0), 0u) << object["mapped"];
    EXPECT_EQ(object["alg"]["upstream"], "unchanged");
    EXPECT_EQ(object["alg"]["downstream"], "unchanged");
    EXPECT_EQ(object["binding_lifetime_s"]["at_least"], 2);
  }
  {
    const Finished run =
        runCheck("-c 1 -W 0.3 --json --alg [::1]:" + std::to_string(rewriting.port()));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const json object = json::parse(run.out);
    EXPECT_EQ(object["target"], "[::1]:" + std::to_string(rewriting.port()));
    EXPECT_EQ(object["alg"]["upstream"], "rewritten");
  }
  {
    const Finished run = runCheck("-c 2 -i 0.2 -W 1 --json [::1]:" +
                                  std::to_string(closedPort(probe::Family::kIpv6)));
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(json::parse(run.out)["verdict"], "refused") << run.out;
  }
}

// An IPv4-mapped IPv6 address names an IPv4 host: probed over IPv4, rather
// than sent from an IPv6-only socket that cannot reach it.
TEST(CheckProgram, Ipv4MappedAddressIsProbedOverIpv4) {
  const ScriptedServer server(script([](Script&) {}));
  const std::string port = std::to_string(server.port());
  const Finished run = runCheck("-c 1 -W 1 --json [::ffff:127.0.0.1]:" + port);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const json object = json::parse(run.out);
  EXPECT_EQ(object["address"], "127.0.0.1:" + port);
  EXPECT_EQ(object["verdict"], "answered");
}

TEST(CheckProgram, AlgTestReportsEachDirection) {
  struct Case {
    const char* name;
    Script script;
    const char* upstream;
    const char* downstream;
    int exitCode;
  };
  const Case cases[] = {
      {"untouched", {}, "unchanged", "unchanged", 0},
      {"rewritten on the way up", script([](Script& s) { s.rewriteUpstream = true; }), "rewritten",
       "unchanged", 1},
      {"no answer to the SIP request", script([](Script& s) { s.answerAlg = false; }), "no-answer",
       "no-answer", 0},
  };
  for (const Case& c : cases) {
    const ScriptedServer server(c.script);
    const Finished run = runCheck("-c 1 -W 0.3 --json --alg " + at(server.port()));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << run.out << run.err;
    const json object = json::parse(run.out);
    EXPECT_EQ(object["alg"]["upstream"], c.upstream) << c.name;
    EXPECT_EQ(object["alg"]["downstream"], c.downstream) << c.name;
    if (c.script.rewriteUpstream) {
      ASSERT_FALSE(object["alg"]["rewrites"].empty()) << c.name;
      for (const json& rewrite : object["alg"]["rewrites"]) {
        EXPECT_EQ(rewrite["direction"], "upstream");
        EXPECT_NE(rewrite["sent"].get<std::string>().find("127.0.0.1:"), std::string::npos);
        EXPECT_NE(rewrite["seen"].get<std::string>().find("192.0.2.1:"), std::string::npos);
      }
    } else {
      EXPECT_TRUE(object["alg"]["rewrites"].empty()) << c.name;
    }
  }
}

// Delays are whole seconds, so these runs take a few seconds each. -W is
// also how late a delayed answer may be: a loaded machine can hold one back
// for a good part of a second, and a late one would read as lost, so it is
// generous here; a forgotten mapping still gets no answer however long the
// wait.
TEST(CheckProgram, BindingLifetimeBracketedOrOutlived) {
  const ScriptedServer forgetful(script([](Script& s) { s.lifetimeS = 4; }));
  const Finished bracketed =
      runCheck("-c 1 -W 2 --json --binding-lifetime=6 " + at(forgetful.port()));
  EXPECT_EQ(bracketed.exitCode, 0) << bracketed.out << bracketed.err;
  EXPECT_EQ(json::parse(bracketed.out)["binding_lifetime_s"],
            json({{"at_least", 3.0}, {"at_most", 4.0}}));

  const ScriptedServer lasting({});
  const Finished outlived = runCheck("-c 1 -W 2 --binding-lifetime=2 " + at(lasting.port()));
  EXPECT_EQ(outlived.exitCode, 0) << outlived.out << outlived.err;
  EXPECT_NE(outlived.out.find("binding lifetime: longer than 2 s\n"), std::string::npos)
      << outlived.out;
}

// An answer that comes long before its delay proves nothing about the
// mapping: said, and not taken as a lifetime.
TEST(CheckProgram, EarlyDelayedAnswerIsNoEvidence) {
  const ScriptedServer hasty(script([](Script& s) { s.answerDelayAtOnce = true; }));
  const Finished run = runCheck("-c 1 -W 0.3 --binding-lifetime=5 " + at(hasty.port()));
  EXPECT_EQ(run.out.find("longer than"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("answered early"), std::string::npos) << run.out;
}

}  // namespace
