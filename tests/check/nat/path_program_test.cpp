// The built check's --nat and --sizes against the real responder on
// loopback, where nothing translates or fragments: what it says of a path
// without a NAT, and what it leaves unmeasured.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "responder/responder_process.h"
#include "scripted_server.h"
#include "support/report_schema.h"

namespace {

using nlohmann::json;

// exitCode stays -1 when the pipe cannot open or the process did not exit normally.
struct CheckRun {
  int exitCode = -1;
  std::string out;
};

CheckRun check(const std::string& args) {
  // The check runs through the shell with stderr thrown away, so out holds stdout only.
  const std::string command = std::string(CHECK_PATH) + " " + args + " 2>/dev/null";
  CheckRun run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) run.out += chunk;
  const int status = ::pclose(pipe);
  // pclose waits for the process; its status is decoded only for a normal exit.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

json report(const CheckRun& run) {
  // json::parse throws on output that is not JSON, and any schema error fails the test with the
  // output shown.
  json object = json::parse(run.out);
  EXPECT_EQ(testsupport::schemaErrors(object), "") << run.out;
  return object;
}

// The responder on 127.0.0.1, with 127.0.0.2 as its second address where
// asked for; every port the system's choice. Its rate limit raised: a test
// runs the check several times in a row from one address.
std::vector<std::string> responderArgs(bool alternate) {
  // Port 0 lets the system pick a port. Rate and burst are raised so repeated runs from one
  // address are not limited.
  std::vector<std::string> args = {"-l", "127.0.0.1", "-p", "0", "--rate", "200", "--burst", "200"};
  if (alternate) args.insert(args.end(), {"--alternate", "127.0.0.2", "--alternate-port", "0"});
  return args;
}

class Responder {
 public:
  // The responder process lives as long as this object, and one that is not listening fails the
  // test at once.
  explicit Responder(bool alternate) : process_(responderArgs(alternate)) {
    EXPECT_TRUE(process_.listening()) << process_.err();
  }
  std::string target() const { return "127.0.0.1:" + std::to_string(process_.port()); }

 private:
  responder_test::ResponderProcess process_;
};

std::vector<std::string> findingIds(const json& object) {
  std::vector<std::string> ids;
  for (const json& finding : object["findings"]) ids.push_back(finding["id"]);
  return ids;
}

// On loopback nothing translates. The second address answers too, so mapping and filtering are
// both endpoint-independent, with no findings and exit 0.
TEST(CheckNatLoopback, NoNatEverythingEndpointIndependent) {
  const Responder responder(true);
  const CheckRun run = check("-c 1 --nat --json " + responder.target());
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const json object = report(run);
  EXPECT_EQ(object["nat"], json({{"present", false},
                                 {"mapping", "endpoint-independent"},
                                 {"filtering", "endpoint-independent"},
                                 {"port_preserved", true},
                                 {"hairpin", nullptr},
                                 {"cgnat", false}}))
      << run.out;
  // Only --nat was asked, so the sizes part is null.
  EXPECT_TRUE(object["sizes"].is_null());
  EXPECT_EQ(findingIds(object), std::vector<std::string>{});

  // The text names each endpoint asked and what it saw.
  const CheckRun text = check("-c 1 --nat " + responder.target());
  EXPECT_NE(text.out.find("nat: not present, 127.0.0.1:"), std::string::npos) << text.out;
  // The ports are the system's choice, so the regexes match any digits.
  EXPECT_TRUE(std::regex_search(
      text.out,
      std::regex("nat: mapping endpoint-independent \\(127\\.0\\.0\\.1:[0-9]+ saw "
                 "127\\.0\\.0\\.1:[0-9]+, 127\\.0\\.0\\.1:[0-9]+ saw 127\\.0\\.0\\.1:[0-9]+, "
                 "127\\.0\\.0\\.2:[0-9]+ saw 127\\.0\\.0\\.1:[0-9]+\\)")))
      << text.out;
  EXPECT_TRUE(std::regex_search(
      text.out, std::regex("nat: filtering endpoint-independent \\(from 127\\.0\\.0\\.1:[0-9]+ "
                           "came, from 127\\.0\\.0\\.1:[0-9]+ came, from 127\\.0\\.0\\.2:[0-9]+ "
                           "came\\)")))
      << text.out;
  // No NAT: a datagram to its own address tells of no hairpinning.
  EXPECT_NE(text.out.find("nat: hairpin not measured (no NAT)"), std::string::npos) << text.out;

  // The status line reports OK and says no NAT was found.
  const CheckRun nagios = check("-c 1 --nat --nagios " + responder.target());
  EXPECT_NE(nagios.out.find("DORODURUR OK - answered"), std::string::npos) << nagios.out;
  EXPECT_NE(nagios.out.find(", no NAT"), std::string::npos) << nagios.out;
}

// Without --alternate the dependent behaviours cannot be told apart. They stay null and only
// nat-no-alternate is reported, yet the exit code is still 0.
TEST(CheckNatLoopback, WithoutASecondAddressTheDependentPartsAreNotMeasured) {
  const Responder responder(false);
  const CheckRun run = check("-c 1 --nat --json " + responder.target());
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const json object = report(run);
  EXPECT_EQ(object["nat"]["present"], false);
  EXPECT_EQ(object["nat"]["port_preserved"], true);
  EXPECT_TRUE(object["nat"]["mapping"].is_null()) << run.out;
  EXPECT_TRUE(object["nat"]["filtering"].is_null()) << run.out;
  EXPECT_EQ(findingIds(object), std::vector<std::string>{"nat-no-alternate"});

  const CheckRun text = check("-c 1 --nat " + responder.target());
  EXPECT_NE(text.out.find("nat: mapping not measured"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("nat: filtering not measured"), std::string::npos) << text.out;
}

TEST(CheckSizesLoopback, EverySizePassesEachWayAndNoFragmentIsNeeded) {
  const Responder responder(false);
  const CheckRun run = check("-c 1 --sizes --json " + responder.target());
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const json object = report(run);
  const json& sizes = object["sizes"];
  // Loopback carries the largest tried size, 4000, both ways.
  EXPECT_EQ(sizes["upstream_max"], 4000) << run.out;
  EXPECT_EQ(sizes["downstream_max"], 4000) << run.out;
  // Loopback's MTU fits every size whole: nothing said of fragments.
  EXPECT_TRUE(sizes["fragments_dropped"].is_null()) << run.out;
  std::vector<int> tried;
  for (const json& size : sizes["tried"]) {
    tried.push_back(size["size"]);
    EXPECT_EQ(size["upstream"], true) << size;
    EXPECT_EQ(size["downstream"], true) << size;
  }
  // The sizes tried, in the order they are reported.
  EXPECT_EQ(tried, (std::vector<int>{576, 1200, 1300, 1400, 1472, 1500, 2000, 4000}));
  EXPECT_TRUE(object["nat"].is_null());

  const CheckRun nagios = check("-c 1 --sizes --nagios " + responder.target());
  EXPECT_NE(nagios.out.find(", sizes up 4000 down 4000"), std::string::npos) << nagios.out;
  EXPECT_NE(nagios.out.find(" up_max=4000B;;;0 down_max=4000B;;;0"), std::string::npos)
      << nagios.out;
}

// A server that answers probes but neither request: nothing is claimed, and
// the run says why, as a warning.
TEST(CheckNatLoopback, AServerThatAnswersNeitherRequestLeavesEverythingUnmeasured) {
  // A server with an empty script; the short -W keeps the run brief while both requests go
  // unanswered.
  const checktest::ScriptedServer server({});
  const CheckRun run =
      check("-c 1 -W 0.3 --nat --sizes --json 127.0.0.1:" + std::to_string(server.port()));
  // Exit 1 is the Nagios warning code, which matches the two unknown findings.
  EXPECT_EQ(run.exitCode, 1) << run.out;
  const json object = report(run);
  for (const char* key :
       {"present", "mapping", "filtering", "port_preserved", "hairpin", "cgnat"}) {
    EXPECT_TRUE(object["nat"][key].is_null()) << key << ": " << run.out;
  }
  EXPECT_TRUE(object["sizes"]["upstream_max"].is_null()) << run.out;
  EXPECT_TRUE(object["sizes"]["downstream_max"].is_null()) << run.out;
  // Every tried size stays null both ways, since nothing was answered.
  for (const json& size : object["sizes"]["tried"]) {
    EXPECT_TRUE(size["upstream"].is_null()) << size;
    EXPECT_TRUE(size["downstream"].is_null()) << size;
  }
  EXPECT_EQ(findingIds(object), (std::vector<std::string>{"nat-unknown", "sizes-unknown"}));
}

}  // namespace
