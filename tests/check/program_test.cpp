// The built dorodurur-check, run for real against loopback servers.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "responder/responder_process.h"
#include "scripted_server.h"
#include "support/report_schema.h"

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

// Every report a test reads is also held to the documented schema.
json parsedReport(const std::string& out) {
  json object = json::parse(out);
  EXPECT_EQ(testsupport::schemaErrors(object), "") << out;
  return object;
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

// A loopback socket bound by the system's choice and never read: what is
// sent to it vanishes, and its port stays taken while it lives.
class HeldPort {
 public:
  HeldPort() {
    if (!socket_.open() || socket_.bind(probe::Endpoint::ipv4(0x7F000001, 0)) != 0 ||
        socket_.localEndpoint(local_) != 0) {
      ADD_FAILURE() << "no loopback socket";
    }
  }
  std::uint16_t port() const { return local_.port; }

 private:
  net::SocketLayer layer_;
  net::UdpSocket socket_;
  probe::Endpoint local_{};
};

TEST(CheckProgram, AnsweredRunInJsonFromAChosenPort) {
  const ScriptedServer server({});
  const std::uint16_t from = closedPort();
  const Finished run =
      runCheck("-c 3 -i 0.2 --json --from-port " + std::to_string(from) + " " + at(server.port()));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const json object = parsedReport(run.out);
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
  EXPECT_EQ(object["summary"],
            json({{"cause", "nothing was found wrong"}, {"actions", json::array()}}));
}

// The schema the reports are held to refuses what the documentation does
// not promise: a validator that passed anything would prove nothing.
TEST(CheckProgram, ReportSchemaRefusesWhatIsNotDocumented) {
  const ScriptedServer server({});
  const json valid = parsedReport(runCheck("-c 1 --json " + at(server.port())).out);
  ASSERT_EQ(testsupport::schemaErrors(valid), "");
  struct Case {
    const char* name;
    void (*change)(json&);
  };
  const Case cases[] = {
      {"a key nobody documented", [](json& r) { r["made_up"] = 1; }},
      {"a required key left out", [](json& r) { r.erase("verdict"); }},
      {"a verdict not listed", [](json& r) { r["verdict"] = "fine"; }},
      {"no summary", [](json& r) { r.erase("summary"); }},
      {"an action that answers no finding",
       [](json& r) {
         r["summary"]["actions"] =
             json::array({{{"text", "do it"}, {"severity", "info"}, {"findings", json::array()}}});
       }},
      {"a finding without severity",
       [](json& r) {
         r["findings"] = json::array({{{"id", "x"}, {"text", "t"}, {"advice", nullptr}}});
       }},
      {"an answered probe without its time",
       [](json& r) {
         r["probes"] = json::array({{{"outcome", "answered"}, {"reply", "OK"}}});
       }},
      {"a silent hop with an address",
       [](json& r) {
         r["trace"] = json::array(
             {{{"ttl", 1}, {"address", "10.0.0.1"}, {"rtt_ms", nullptr}, {"outcome", "silent"}}});
       }},
      {"a hop that answered without its time",
       [](json& r) {
         r["trace"] = json::array({{{"ttl", 1},
                                    {"address", "10.0.0.1"},
                                    {"rtt_ms", nullptr},
                                    {"outcome", "time-exceeded"}}});
       }},
      {"a mapping behaviour not listed",
       [](json& r) {
         r["nat"] = {{"present", true},         {"mapping", "symmetric"}, {"filtering", nullptr},
                     {"port_preserved", false}, {"hairpin", nullptr},     {"cgnat", nullptr}};
       }},
  };
  for (const Case& c : cases) {
    json changed = valid;
    c.change(changed);
    EXPECT_NE(testsupport::schemaErrors(changed), "") << c.name;
  }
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
  // Two probes 0.2 s apart, each waiting up to 1 s.
  for (const char* prefix : {"expected to take up to about 1.2 s",
                             "seq=1 OK 127.0.0.1:", "seq=2 OK 127.0.0.1:", "verdict: answered",
                             "cause: nothing was found wrong", "actions: none",
                             "--- localhost:", "2 sent, 2 received, 0% loss",
                             "rtt min/avg/max/mdev = ", "mapped 127.0.0.1:", "status: OK"}) {
    std::getline(lines, line);
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << "expected " << prefix << ", got " << line;
  }
  EXPECT_NE(run.out.find("(changed)"), std::string::npos) << run.out;
}

TEST(CheckProgram, NothingBackIsCriticalWithTheVerdictSaying) {
  const HeldPort silent;

  struct Case {
    const char* name;
    std::string target;
    const char* verdict;
  };
  const Case cases[] = {
      {"silent", at(silent.port()), "silent"},
      {"refused", at(closedPort()), "refused"},
      // Fails inside the resolver: an empty label is no name to ask about.
      {"dns failure", "nonexistent..invalid", "dns-failure"},
  };
  for (const Case& c : cases) {
    const Finished run = runCheck("-c 2 -i 0.2 -W 0.3 --json " + c.target);
    EXPECT_EQ(run.exitCode, 2) << c.name << run.out << run.err;
    const json object = parsedReport(run.out);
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
    const json object = parsedReport(run.out);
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
    const json object = parsedReport(run.out);
    EXPECT_EQ(object["target"], "[::1]:" + std::to_string(rewriting.port()));
    EXPECT_EQ(object["alg"]["upstream"], "rewritten");
  }
  {
    const Finished run = runCheck("-c 2 -i 0.2 -W 1 --json [::1]:" +
                                  std::to_string(closedPort(probe::Family::kIpv6)));
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(parsedReport(run.out)["verdict"], "refused") << run.out;
  }
}

// An IPv4-mapped IPv6 address names an IPv4 host: probed over IPv4, rather
// than sent from an IPv6-only socket that cannot reach it.
TEST(CheckProgram, Ipv4MappedAddressIsProbedOverIpv4) {
  const ScriptedServer server(script([](Script&) {}));
  const std::string port = std::to_string(server.port());
  const Finished run = runCheck("-c 1 -W 1 --json [::ffff:127.0.0.1]:" + port);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const json object = parsedReport(run.out);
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
      // The server answers probes but not the SIP request: something on the
      // way may drop SIP, which a monitoring system must see.
      {"no answer to the SIP request", script([](Script& s) { s.answerAlg = false; }), "no-answer",
       "no-answer", 1},
  };
  for (const Case& c : cases) {
    const ScriptedServer server(c.script);
    const Finished run = runCheck("-c 1 -W 0.3 --json --alg " + at(server.port()));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << run.out << run.err;
    const json object = parsedReport(run.out);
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

// What only a scripted path shows: a helper that rewrites the INVITE's body
// but not its Content-Length (the kernel's recomputes it), and a responder
// too old to answer anything but the OPTIONS.
TEST(CheckProgram, AlgMethodsCorruptedLengthAndOlderResponder) {
  struct Case {
    const char* name;
    Script script;
    const char* invite;
    json contentLengthOk;
    const char* finding;
    int exitCode;
  };
  const Case cases[] = {
      {"untouched", {}, "unchanged", true, nullptr, 0},
      {"body rewritten, length left", script([](Script& s) { s.rewriteBodyKeepLength = true; }),
       "corrupted", false, "alg-content-length", 1},
      {"older responder", script([](Script& s) { s.answerMethods = false; }), "not-tested", nullptr,
       "alg-options-only", 0},
  };
  for (const Case& c : cases) {
    const ScriptedServer server(c.script);
    const Finished run = runCheck("-c 1 -W 0.3 --json --alg " + at(server.port()));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << run.out << run.err;
    const json object = json::parse(run.out);
    const json& alg = object["alg"];
    EXPECT_EQ(alg["methods"]["INVITE"]["upstream"], c.invite) << c.name << alg.dump(2);
    EXPECT_EQ(alg["methods"]["OPTIONS"]["upstream"], "unchanged") << c.name;
    EXPECT_EQ(alg["content_length_ok"], c.contentLengthOk) << c.name << alg.dump(2);
    std::vector<std::string> ids;
    for (const json& finding : object["findings"]) ids.push_back(finding["id"]);
    if (c.finding != nullptr) {
      EXPECT_NE(std::find(ids.begin(), ids.end(), c.finding), ids.end()) << c.name;
    } else {
      EXPECT_TRUE(ids.empty()) << c.name << object["findings"].dump(2);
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
  EXPECT_EQ(parsedReport(bracketed.out)["binding_lifetime_s"],
            json({{"at_least", 3.0}, {"at_most", 4.0}, {"uncertain", false}}));

  const ScriptedServer lasting({});
  const Finished outlived = runCheck("-c 1 -W 2 --binding-lifetime=2 " + at(lasting.port()));
  EXPECT_EQ(outlived.exitCode, 0) << outlived.out << outlived.err;
  EXPECT_NE(outlived.out.find("binding lifetime: longer than 2 s\n"), std::string::npos)
      << outlived.out;
}

// A request resent because its receipt was lost: the resend refreshes the
// mapping, so its idle time counts from there, and from a socket of its own
// the first request's answer cannot pass for it. From the first send, the
// 2 s delay would read as answered behind a NAT that forgets after 2 s.
TEST(CheckProgram, AResentDelayRequestMeasuresItsOwnIdleTime) {
  const ScriptedServer lossy(script([](Script& s) {
    s.lifetimeS = 2;
    s.loseFirstReceipts = true;
  }));
  const Finished run = runCheck("-c 1 -W 1 --json --binding-lifetime=3 " + at(lossy.port()));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(parsedReport(run.out)["binding_lifetime_s"],
            json({{"at_least", 1.0}, {"at_most", 2.0}, {"uncertain", false}}));
}

// An answer that comes long before its delay proves nothing about the
// mapping: said, and not taken as a lifetime.
TEST(CheckProgram, EarlyDelayedAnswerIsNoEvidence) {
  const ScriptedServer hasty(script([](Script& s) { s.answerDelayAtOnce = true; }));
  const Finished run = runCheck("-c 1 -W 0.3 --binding-lifetime=5 " + at(hasty.port()));
  EXPECT_EQ(run.out.find("longer than"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("answered early"), std::string::npos) << run.out;
}

// An answer counts as early while it comes sooner than its delay less
// 0.2 s: one at 1 s to each delay proves a mapping of 1 s at most, never
// the longer delays it answered.
TEST(CheckProgram, AnAnswerWellBeforeItsDelayIsEarly) {
  const ScriptedServer hasty(
      script([](Script& s) { s.delayAnswerAfter = std::chrono::milliseconds(1000); }));
  const Finished run = runCheck("-c 1 -W 0.3 --binding-lifetime=5 " + at(hasty.port()));
  EXPECT_NE(run.out.find("answered early"), std::string::npos) << run.out;
  const Finished asJson = runCheck("-c 1 -W 0.3 --json --binding-lifetime=5 " + at(hasty.port()));
  const json lifetime = parsedReport(asJson.out)["binding_lifetime_s"];
  if (lifetime.is_object()) {
    EXPECT_LE(lifetime["at_least"].get<double>(), 1.0) << lifetime;
  }
}

// The check takes a size reply only at the size it asked for: one a byte
// short is no reply.
TEST(CheckProgram, ASizeReplyIsTakenOnlyAtItsSize) {
  for (const auto& [cut, answered] :
       {std::pair{std::size_t{0}, true}, std::pair{std::size_t{1}, false}}) {
    Script answering;
    answering.answerSizes = true;
    answering.sizeReplyCut = cut;
    const ScriptedServer sizes(answering);
    const Finished run = runCheck("-c 1 -W 0.3 --json --sizes " + at(sizes.port()));
    const json object = parsedReport(run.out);
    EXPECT_EQ(object["sizes"]["upstream_max"].is_null(), !answered) << cut << run.out;
  }
}

// Whatever answers on the port without being a responder is a finding of
// its own, never OK.
TEST(CheckProgram, SomethingElseAnsweringIsAWarningOfItsOwn) {
  for (const std::string& reply : {std::string(9000, 'X'), std::string("HELLO\0there", 11)}) {
    Script answering;
    answering.foreignReply = reply;
    const ScriptedServer other(answering);
    const Finished run = runCheck("-c 2 -i 0.2 --json " + at(other.port()));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const json object = parsedReport(run.out);
    EXPECT_EQ(object["verdict"], "foreign-reply");
    EXPECT_EQ(object["status"], "WARNING");
    EXPECT_EQ(object["probes"][0]["outcome"], "foreign-reply");
    ASSERT_TRUE(object.contains("findings")) << run.out;
    ASSERT_FALSE(object["findings"].empty());
    EXPECT_EQ(object["findings"][0]["id"], "foreign-reply");
    EXPECT_EQ(object["summary"]["cause"].get<std::string>().rfind("2 of 2 replies were not", 0), 0u)
        << object["summary"];
    EXPECT_EQ(object["summary"]["actions"], json::array({{{"text", object["findings"][0]["advice"]},
                                                          {"severity", "warning"},
                                                          {"findings", {"foreign-reply"}}}}));
    const Finished text = runCheck("-c 1 " + at(other.port()));
    EXPECT_NE(text.out.find("seq=1 not a probe responder's reply ("), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("note: 1 of 1 replies were not a probe responder's"), std::string::npos)
        << text.out;
  }
}

// Each probe is timed from its own send: behind a 150 ms path every round
// trip is at least 150 ms, and well under the interval that separates two
// probes (timing from the run's first probe would add it).
TEST(CheckProgram, EachRoundTripIsTimedFromItsOwnProbe) {
  Script slow;
  slow.probeDelay = std::chrono::milliseconds(150);
  const ScriptedServer server(slow);
  const Finished run =
      runCheck("-c 3 -i 0.6 -W 2 --json -w 1000,20% --critical 2000,60% " + at(server.port()));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const json object = parsedReport(run.out);
  ASSERT_EQ(object["probes"].size(), 3u);
  for (const json& probe : object["probes"]) {
    ASSERT_TRUE(probe.contains("rtt_ms")) << probe;
    EXPECT_GE(probe["rtt_ms"].get<double>(), 150) << probe;
    EXPECT_LT(probe["rtt_ms"].get<double>(), 600) << probe;
  }
  EXPECT_GE(object["rtt_ms"]["min"].get<double>(), 150);
}

// A server that never acknowledges a delay request teaches nothing about
// the mapping: the lifetime is unknown (not lost, not short), and said so.
TEST(CheckProgram, IgnoredDelayRequestsLeaveTheLifetimeUnknown) {
  Script old;
  old.answerDelays = false;
  const ScriptedServer server(old);
  const Finished run = runCheck("-c 1 -W 0.3 --json --binding-lifetime=5 " + at(server.port()));
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const json object = parsedReport(run.out);
  EXPECT_TRUE(object["binding_lifetime_s"].is_null()) << run.out;
  EXPECT_EQ(object["status"], "WARNING");
  ASSERT_TRUE(object.contains("findings")) << run.out;
  ASSERT_EQ(object["findings"].size(), 1u) << run.out;
  EXPECT_EQ(object["findings"][0]["id"], "binding-lifetime-unknown");
  const Finished text = runCheck("-c 1 -W 0.3 --binding-lifetime=5 " + at(server.port()));
  EXPECT_NE(text.out.find("not acknowledged"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("binding lifetime: unknown (no delay request acknowledged)\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find(" lost"), std::string::npos) << text.out;
}

// A port already taken here is this machine's failure: UNKNOWN, nothing
// sent, no network verdict.
TEST(CheckProgram, BusyFromPortIsALocalFailureNotAVerdict) {
  const ScriptedServer server({});
  const HeldPort holder;
  const std::string port = std::to_string(holder.port());
  const Finished run = runCheck("-c 1 --from-port " + port + " " + at(server.port()));
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_NE(run.out.find("error: cannot send from port " + port + ": Socket Error # 10048"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("verdict: not-probed\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("silent"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("seq="), std::string::npos) << run.out;
  const json object =
      parsedReport(runCheck("-c 1 --json --from-port " + port + " " + at(server.port())).out);
  EXPECT_EQ(object["status"], "UNKNOWN");
  EXPECT_EQ(object["sent"], 0);
}

// No responder answers a group or broadcast address: refused before any
// socket is opened, so nothing is sent (127.255.255.255 is loopback's
// broadcast address by the system's route, not by its text).
TEST(CheckProgram, GroupAndBroadcastTargetsRefusedNothingSent) {
  for (const char* target :
       {"224.0.0.1", "239.255.255.250:1900", "255.255.255.255", "[ff02::1]", "127.255.255.255"}) {
    const Finished run = runCheck(std::string("-c 1 ") + target);
    EXPECT_EQ(run.exitCode, 3) << target << run.out << run.err;
    EXPECT_NE(run.out.find("broadcast"), std::string::npos) << target << run.out;
    EXPECT_NE(run.out.find("verdict: not-probed\n"), std::string::npos) << target << run.out;
    EXPECT_EQ(run.out.find("CHECK "), std::string::npos) << target << run.out;
  }
}

// The resolver's words beside the number. A name server out of reach
// (an empty network namespace: nothing is sent) gives 11002, which the
// Winsock table leaves without text.
TEST(CheckProgram, DnsFailureSaysTheResolversOwnWords) {
  const Finished run = runCheck("--json nonexistent..invalid");
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_EQ(parsedReport(run.out)["error"],
            std::string("Socket Error # 11001: ") + gai_strerror(EAI_NONAME));
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no network namespace of our own here (unshare -rn)";
  }
  const std::string command =
      "unshare -rn " + std::string(CHECK_PATH) + " --nagios sip.example.net";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(line).rfind(std::string("DORODURUR CRITICAL - dns-failure: Socket Error # "
                                                "11002: ") +
                                        gai_strerror(EAI_AGAIN) + " |",
                                    0),
            0u)
      << line;
}

TEST(CheckProgram, ArgumentErrorsShowInTheMonitoringOutput) {
  const Finished nagios = runCheck("--nagios -c 0 localhost");
  EXPECT_EQ(nagios.exitCode, 3);
  EXPECT_EQ(nagios.out.rfind("DORODURUR UNKNOWN - -c/--count", 0), 0u) << nagios.out;
  EXPECT_NE(nagios.err.find("usage: dorodurur-check"), std::string::npos) << nagios.err;
  const Finished hang = runCheck("--json -W nan -c 2 localhost");
  EXPECT_EQ(hang.exitCode, 3);
  EXPECT_EQ(parsedReport(hang.out)["status"], "UNKNOWN");
}

// A search takes minutes: on a terminal stderr counts down while it waits;
// piped, stderr stays empty.
TEST(CheckProgram, LifetimeProgressOnlyOnATerminal) {
  const ScriptedServer server({});
  const std::string args = "-c 1 -W 1 --nagios --binding-lifetime=2 " + at(server.port());
  const Finished piped = runCheck(args);
  EXPECT_EQ(piped.exitCode, 0) << piped.out << piped.err;
  EXPECT_EQ(piped.err, "");
  if (std::system("command -v script >/dev/null") != 0) {
    GTEST_SKIP() << "no script(1) to give the check a terminal";
  }
  // script(1) runs the check on a pseudo-terminal; its stdout is sent apart.
  const std::string base = ::testing::TempDir() + "check-tty-" + std::to_string(::getpid());
  const std::string command = "script -qec \"" + std::string(CHECK_PATH) + " " + args + " >" +
                              base + ".out\" /dev/null >" + base + ".tty";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(slurp(base + ".tty").find("in flight, waiting up to 3 s; so far nothing known"),
            std::string::npos)
      << slurp(base + ".tty");
  EXPECT_EQ(slurp(base + ".out").rfind("DORODURUR OK - ", 0), 0u) << slurp(base + ".out");
}

// Ctrl-C ends the run as ping's does: the summary of what came back so far,
// and the status it earns.
TEST(CheckProgram, InterruptPrintsWhatWasMeasured) {
  const ScriptedServer server({});
  const std::string base = ::testing::TempDir() + "check-int-" + std::to_string(::getpid());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string command = std::string(CHECK_PATH) + " -c 100 -i 0.2 " + at(server.port()) +
                                " >" + base + ".out 2>" + base + ".err";
    ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
    ::_exit(127);
  }
  // Interrupted once it is under way (a few probes answered), however slow
  // the start: a sanitizer build on a busy machine takes longer than a
  // fixed wait.
  for (int looks = 0; looks < 400 && slurp(base + ".out").find("seq=3 ") == std::string::npos;
       ++looks) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(child, SIGINT);
  int status = 0;
  pid_t ended = 0;
  // Bounded: a check that ignores the signal is killed, and fails the test.
  for (int tries = 0; tries < 100 && ended == 0; ++tries) {
    ended = ::waitpid(child, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the check went on after Ctrl-C";
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string out = slurp(base + ".out");
  EXPECT_NE(out.find("--- " + at(server.port()) + " check ---\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" received, 0% loss\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("100 sent"), std::string::npos) << out;
  EXPECT_NE(out.find("status: OK\n"), std::string::npos) << out;
}

}  // namespace

namespace {

// -t bounds the whole run in every mode, as a monitoring plugin's: cut
// short, the run shows what was measured until then and earns its state
// (UNKNOWN only when no probe ended); a run done in time is judged as ever.
TEST(CheckProgram, TimeoutEndsTheRunWithTheStateOfWhatWasMeasured) {
  const ScriptedServer server({});
  const std::string target = " " + at(server.port());
  {
    const Finished run = runCheck("-c 50 -i 0.2 -t 1 --json" + target);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const json object = parsedReport(run.out);
    EXPECT_EQ(object["status"], "OK");
    EXPECT_EQ(object["timed_out"], true);
    EXPECT_EQ(object["not_finished"], json::array({"the probes"})) << run.out;
    EXPECT_EQ(object["verdict"], "answered") << "the probes that came back still count";
    EXPECT_GE(object["sent"].get<int>(), 1);
    EXPECT_LT(object["sent"].get<int>(), 50);
  }
  struct Case {
    const char* name;
    std::string args;
    const char* says;
  };
  const Case cases[] = {
      {"text", "-c 50 -i 0.2 -t 1", "timed out after 1 s (-t): what was measured until then\n"},
      {"nagios", "-c 50 -i 0.2 -t 1 --nagios",
       "DORODURUR OK - timed out after 1 s (-t), "
       "answered, "},
      // A lifetime search takes far longer than the bound: cut within it.
      {"lifetime search", "-c 1 -t 1.5 --binding-lifetime=60",
       "timed out after 1.5 s (-t): what was measured until then\n"},
  };
  for (const Case& c : cases) {
    const Finished run = runCheck(c.args + target);
    EXPECT_EQ(run.exitCode, 0) << c.name << run.out << run.err;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.name << run.out;
  }
  {
    // Cut before the first probe ended (a port that never answers): the
    // service's reachability is unmeasured, UNKNOWN.
    const HeldPort silent;
    const Finished early = runCheck("-c 1 -W 5 -t 0.5 --json " + at(silent.port()));
    EXPECT_EQ(early.exitCode, 3) << early.out << early.err;
    EXPECT_EQ(parsedReport(early.out)["verdict"], "not-probed") << early.out;
  }
  const Finished inTime = runCheck("-c 2 -i 0.2 -t 30 --json" + target);
  EXPECT_EQ(inTime.exitCode, 0) << inTime.out << inTime.err;
  EXPECT_EQ(parsedReport(inTime.out)["timed_out"], false);
  EXPECT_EQ(parsedReport(inTime.out)["not_finished"], json::array());
}

// A lifetime search cut by -t against the real responder, which acknowledged
// its requests: not finished, and nothing said of the responder or the
// path from what it did not finish.
TEST(CheckProgram, ALifetimeSearchCutShortSaysNotFinished) {
  const responder_test::ResponderProcess responder({"-l", "127.0.0.1", "-p", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  // One run, as text and JSON (the responder keeps its places for the
  // search's delays: a second search from this address would find none).
  const std::string path = ::testing::TempDir() + "check-cut-" + std::to_string(::getpid());
  const Finished run = runCheck("-c 1 -t 3 --binding-lifetime=60 --json --report " + path + " " +
                                at(responder.port()));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const json object = parsedReport(run.out);
  EXPECT_EQ(object["status"], "OK") << run.out;
  EXPECT_EQ(object["timed_out"], true);
  EXPECT_EQ(object["not_finished"], json::array({"--binding-lifetime"})) << run.out;
  std::set<std::string> ids;
  for (const json& finding : object["findings"]) ids.insert(finding["id"]);
  EXPECT_EQ(ids, std::set<std::string>{"not-finished"}) << run.out;
  const std::string text = slurp(path);
  std::remove(path.c_str());
  EXPECT_NE(text.find("note: cut short by -t before these parts finished: --binding-lifetime"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.find("binding lifetime: not finished, nothing known yet\n") !=
                  std::string::npos ||
              text.find(" so far (not finished)\n") != std::string::npos)
      << text;
  EXPECT_EQ(text.find("not acknowledged"), std::string::npos) << text;
}

// Nothing listens on the port: the server's own refusal ends the search at
// once, and says so, not an old responder or loss.
TEST(CheckProgram, ARefusedLifetimeSearchSaysNoResponderListens) {
  const std::string target = at(closedPort());
  const Finished run = runCheck("-c 1 -W 1 --binding-lifetime=60 --json " + target);
  const json object = parsedReport(run.out);
  EXPECT_EQ(object["verdict"], "refused") << run.out;
  EXPECT_TRUE(object["binding_lifetime_s"].is_null()) << run.out;
  const auto unknown =
      std::find_if(object["findings"].begin(), object["findings"].end(),
                   [](const json& f) { return f["id"] == "binding-lifetime-unknown"; });
  ASSERT_NE(unknown, object["findings"].end()) << run.out;
  const std::string said = (*unknown)["text"];
  EXPECT_NE(said.find("no probe responder listens at " + target), std::string::npos) << said;
  EXPECT_EQ(said.find("older"), std::string::npos) << said;
  // Ended by the refusal, well before three unacknowledged tries of a
  // second each would have.
  EXPECT_LT(object["duration_s"].get<double>(), 2.5) << run.out;
  const Finished text = runCheck("-c 1 -W 1 --binding-lifetime=60 " + target);
  EXPECT_NE(text.out.find(" s refused\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("binding lifetime: unknown (refused)\n"), std::string::npos) << text.out;
}

// On loopback the server is the first hop: the trace ends there, with what
// ended it; a server that never answers leaves every hop silent, bounded by
// the 30 hops and the wait.
TEST(CheckProgram, TraceOnLoopbackEndsAtTheServer) {
  const ScriptedServer server({});
  const HeldPort silent;
  struct Case {
    const char* name;
    std::string target;
    std::size_t hops;
    const char* last;
    const char* finding;  // "" for none
  };
  const Case cases[] = {
      {"answered", at(server.port()), 1, "answered", ""},
      {"refused", at(closedPort()), 1, "refused", ""},
      {"silent", at(silent.port()), 30, "silent", "trace-not-reached"},
  };
  for (const Case& c : cases) {
    const Finished run = runCheck("-c 1 -W 0.2 --trace --json " + c.target);
    const json object = parsedReport(run.out);
    const json& trace = object["trace"];
    ASSERT_TRUE(trace.is_array()) << c.name << run.out;
    ASSERT_EQ(trace.size(), c.hops) << c.name << run.out;
    for (std::size_t i = 0; i < trace.size(); ++i) EXPECT_EQ(trace[i]["ttl"], i + 1) << c.name;
    EXPECT_EQ(trace.back()["outcome"], c.last) << c.name;
    if (c.hops == 1) {
      EXPECT_EQ(trace[0]["address"], "127.0.0.1") << c.name;
      EXPECT_TRUE(trace[0]["rtt_ms"].is_number()) << c.name;
    } else {
      EXPECT_TRUE(trace.back()["address"].is_null()) << c.name;
    }
    const bool found = std::any_of(object["findings"].begin(), object["findings"].end(),
                                   [&](const json& f) { return f["id"] == c.finding; });
    EXPECT_EQ(found, *c.finding != '\0') << c.name << run.out;
  }
  const Finished text = runCheck("-c 1 --trace " + at(server.port()));
  EXPECT_NE(text.out.find("trace to " + at(server.port()) + ":\n    1  127.0.0.1  "),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(" ms  the server answered\n"), std::string::npos) << text.out;
  const Finished nagios = runCheck("-c 1 --trace --nagios " + at(server.port()));
  EXPECT_NE(nagios.out.find(", trace 1 hop to the server |"), std::string::npos) << nagios.out;
}

// --diagnose: every test in one run, side by side, in one report, against
// the real responder (the scripted server answers no NAT or size request);
// under -t the parts done by then are in it.
TEST(CheckProgram, DiagnoseRunsEveryTestInOneReport) {
  // Its rate limit raised: one run sends some forty requests at once.
  const responder_test::ResponderProcess responder({"-l", "127.0.0.1", "-p", "0", "--alternate",
                                                    "127.0.0.2", "--alternate-port", "0", "--rate",
                                                    "200", "--burst", "200"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  const std::string target =
      " --media-port " + std::to_string(responder.mediaPort()) + " " + at(responder.port());
  {
    const Finished run =
        runCheck("--diagnose -c 2 -i 0.2 -W 2 --binding-lifetime=2 --media=1 --json" + target);
    // Nothing on loopback is worth more than a note.
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const json object = parsedReport(run.out);
    ASSERT_TRUE(object["nat"].is_object() && object["sizes"].is_object()) << run.out;
    std::set<std::string> ids;
    for (const json& finding : object["findings"]) {
      ids.insert(finding["id"]);
      EXPECT_EQ(finding["severity"], "info") << finding;
    }
    EXPECT_EQ(ids, (std::set<std::string>{"alg-media-pinhole-open", "keep-alive-interval",
                                          "media-quality"}))
        << run.out;
    EXPECT_EQ(object["media"]["verdict"], "answered") << run.out;
    EXPECT_EQ(object["alg"]["methods"]["INVITE"]["upstream"], "unchanged") << run.out;
    EXPECT_EQ(object["received"], 2);
    EXPECT_EQ(object["alg"]["upstream"], "unchanged");
    EXPECT_EQ(object["binding_lifetime_s"]["at_least"], 2);
    EXPECT_EQ(object["nat"]["present"], false) << run.out;
    EXPECT_EQ(object["sizes"]["upstream_max"], 4000) << run.out;
    ASSERT_TRUE(object["trace"].is_array()) << run.out;
    EXPECT_EQ(object["trace"].back()["outcome"], "answered");
    EXPECT_EQ(object["timed_out"], false);
  }
  {
    // The lifetime search (up to 120 s by default) and the media stream,
    // which starts at 6 s, outlast -t; the rest, the sizes from 4 s, is done.
    const Finished run = runCheck("--diagnose -c 2 -i 0.2 -W 0.5 -t 5 --json" + target);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const json object = parsedReport(run.out);
    EXPECT_EQ(object["timed_out"], true);
    EXPECT_EQ(object["not_finished"], json::array({"--binding-lifetime", "--media"})) << run.out;
    EXPECT_EQ(object["received"], 2);
    EXPECT_EQ(object["alg"]["upstream"], "unchanged");
    EXPECT_TRUE(object["trace"].is_array()) << run.out;
    EXPECT_TRUE(object["nat"].is_object()) << run.out;
    EXPECT_TRUE(object["sizes"].is_object()) << run.out;
  }
}

// Probes faster than the real responder's limit of 1 a second, burst 2: it
// drops most, says so when asked, and the check counts them as the limit's,
// not as loss on the way. A responder that answers no limits request (the
// scripted one, an older one) leaves the loss the network's and the key null.
TEST(CheckProgram, ProbesTheRespondersLimitDroppedAreNotTheNetworksLoss) {
  const responder_test::ResponderProcess responder(
      {"-l", "127.0.0.1", "-p", "0", "--rate", "1", "--burst", "2"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  const Finished run = runCheck("-c 10 -i 0.2 -W 1 --json " + at(responder.port()));
  const json object = parsedReport(run.out);
  const int received = object["received"];
  EXPECT_GE(received, 2) << run.out;
  EXPECT_LT(received, 10) << run.out;
  ASSERT_TRUE(object["responder_limits"].is_object()) << run.out;
  const json& limits = object["responder_limits"];
  EXPECT_EQ(limits["per_source"], 10 - received) << run.out;
  EXPECT_EQ(limits["probes_limited"], 10 - received) << run.out;
  EXPECT_EQ(limits["network_loss_percent"], 0) << run.out;
  EXPECT_GT(object["loss_percent"].get<double>(), 0) << "the loss as measured stays shown";
  EXPECT_EQ(object["status"], "OK") << run.out;
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  ASSERT_EQ(object["findings"].size(), 1u) << run.out;
  EXPECT_EQ(object["findings"][0]["id"], "responder-limited");
  EXPECT_EQ(object["findings"][0]["severity"], "info");

  const Finished text = runCheck("-c 10 -i 0.2 -W 1 " + at(responder.port()));
  EXPECT_NE(text.out.find(" the responder's limit: 0% lost on the way)"), std::string::npos)
      << text.out;

  // An answer later than -W: missing, and nobody says why (one probe: a
  // second would take the first one's late answer for its own).
  Script late;
  late.probeDelay = std::chrono::milliseconds{400};
  const ScriptedServer older(late);
  json silent = parsedReport(runCheck("-c 1 -W 0.2 --json " + at(older.port())).out);
  EXPECT_EQ(silent["received"], 0);
  EXPECT_TRUE(silent["responder_limits"].is_null()) << silent;
  EXPECT_EQ(silent["status"], "CRITICAL") << silent;
}

// Not one probe answered, and the server answers another socket: the
// probes' own mapping was what went unanswered (a NAT can map it to a port
// the responder ignores). The server is reachable, not silent.
TEST(CheckProgram, ProbesUnansweredOnTheirSocketAloneAreNoSilentServer) {
  Script ignoring;
  ignoring.ignoreFirstPort = true;
  ignoring.answerLimits = true;
  const ScriptedServer server(ignoring);
  const Finished run = runCheck("-c 2 -i 0.2 -W 0.5 --json " + at(server.port()));
  const json object = parsedReport(run.out);
  EXPECT_EQ(object["received"], 0) << run.out;
  EXPECT_EQ(object["verdict"], "answered") << run.out;
  EXPECT_TRUE(object["responder_limits"].is_object()) << run.out;
  ASSERT_EQ(object["findings"].size(), 1u) << run.out;
  EXPECT_EQ(object["findings"][0]["id"], "probes-lost");
  EXPECT_EQ(run.exitCode, 1) << run.out;
}

}  // namespace

// The JSON says which check made it, when and for how long; --report writes
// the text and the JSON of that same run to a file, and a path it cannot
// write is refused before anything is sent.
TEST(CheckProgram, TheReportFileHoldsTheRunAsTextAndJson) {
  const ScriptedServer server({});
  const std::string path = ::testing::TempDir() + "check-report-" + std::to_string(::getpid());
  const auto before = std::chrono::system_clock::now();
  const Finished run = runCheck("-c 2 -i 0.2 --json --report " + path + " " + at(server.port()));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const json object = parsedReport(run.out);
  EXPECT_EQ(testsupport::schemaErrors(object), "") << run.out;
  const Finished version = runCheck("-V");
  EXPECT_EQ("dorodurur-check " + object["version"].get<std::string>() + "\n", version.out);
  // To the second, and not before the run began.
  std::tm utc{};
  std::istringstream(object["started_at"].get<std::string>()) >>
      std::get_time(&utc, "%Y-%m-%dT%H:%M:%SZ");
  const auto started = std::chrono::system_clock::from_time_t(::timegm(&utc));
  EXPECT_GE(started, std::chrono::floor<std::chrono::seconds>(before)) << object["started_at"];
  EXPECT_LE(started, std::chrono::system_clock::now()) << object["started_at"];
  // Two probes 0.2 s apart: at least that, far less than the test's patience.
  EXPECT_GE(object["duration_s"].get<double>(), 0.2) << object["duration_s"];
  EXPECT_LT(object["duration_s"].get<double>(), 30) << object["duration_s"];

  const std::string file = slurp(path);
  EXPECT_NE(file.find("seq=2"), std::string::npos) << file;
  EXPECT_NE(file.find("--- " + object["target"].get<std::string>() + " check ---"),
            std::string::npos)
      << file;
  const std::size_t jsonAt = file.find("\n{");
  ASSERT_NE(jsonAt, std::string::npos) << file;
  EXPECT_EQ(json::parse(file.substr(jsonAt + 1)), object) << file;
  std::remove(path.c_str());

  const Finished refused = runCheck("-c 1 --report /nonexistent/dir/file " + at(server.port()));
  EXPECT_EQ(refused.exitCode, 3) << refused.out << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("cannot write the report to /nonexistent/dir/file"), std::string::npos)
      << refused.err;
}
