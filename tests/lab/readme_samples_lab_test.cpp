// The README's sample outputs, made by real runs in the lab: skipped unless
// DORODURUR_README_SAMPLES names a directory, where each sample is written
// to NAME.txt as the README shows it, the command line first, then what the
// check printed (scripts/readme-samples runs them all). Each also holds the
// exit status the README's words give it, so that a sample that no longer
// says what the text around it does fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lab_fixture.h"
#include "sip_servers.h"
#include "stun_server.h"

namespace lab {
namespace {

struct Sample {
  const char* name;
  Topology topology;
  std::vector<std::string> args;  // as shown, before the server
  std::vector<int> exitCodes;     // what the text around it says, in the README
  std::vector<std::string> responder = {};
  std::optional<LinkImpairment> impairment = std::nullopt;
  bool ipv6 = false;
  // With --json: only these keys, each on a line of its own between lines
  // of "…", as they stand in the printed line.
  std::vector<std::string> excerpt = {};
  // The provider's SIP servers (sip_servers.h) in place of the responder,
  // the lab CA's file for "{ca}" in args (shown as lab-ca.pem), nothing
  // after args.
  bool sipServers = false;
  // coturn's STUN server on both of the server's addresses, beside the
  // responder.
  bool stunServer = false;
};

constexpr const char* kCaPlaceholder = "{ca}";

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

std::string excerptOf(const std::string& printed, const std::vector<std::string>& keys) {
  const nlohmann::json report = nlohmann::json::parse(printed);
  std::string text = "…\n";
  for (const std::string& key : keys) {
    const std::string line = "\"" + key + "\":" + report.at(key).dump();
    // Cut from what was printed, never rebuilt: a key the program writes
    // otherwise is no sample.
    EXPECT_NE(printed.find(line), std::string::npos) << key;
    text += line + ",\n…\n";
  }
  return text;
}

class ReadmeSample : public LabTest, public testing::WithParamInterface<Sample> {
 protected:
  void SetUp() override {
    LabTest::SetUp();
    if (IsSkipped()) return;
    if (std::getenv("DORODURUR_README_SAMPLES") == nullptr) {
      GTEST_SKIP() << "DORODURUR_README_SAMPLES names no directory for the README's samples";
    }
    if (GetParam().impairment && !whyNoImpairedLink().empty()) GTEST_SKIP() << whyNoImpairedLink();
  }
};

TEST_P(ReadmeSample, Made) {
  const Sample& s = GetParam();
  const Lab lab(s.topology, s.impairment);
  const char* server = s.ipv6 ? kServerHost6 : kServerHost;
  std::unique_ptr<SipServers> sip;
  std::unique_ptr<Process> responder;
  std::unique_ptr<StunServer> stun;
  if (s.sipServers) {
    sip = std::make_unique<SipServers>(lab);
  } else {
    responder = startResponder(lab, server, s.responder);
  }
  if (s.stunServer)
    stun =
        std::make_unique<StunServer>(lab, std::vector<std::string>{server, kServerAlternateHost});
  // Through `ip netns exec`, which gives the client the lab's resolver.
  std::vector<std::string> argv{"ip", "netns", "exec", lab.client().name(), CHECK_PATH};
  std::vector<std::string> shown;
  for (const std::string& arg : s.args) {
    argv.push_back(arg == kCaPlaceholder ? sip->caFile() : arg);
    shown.push_back(arg == kCaPlaceholder ? "lab-ca.pem" : arg);
  }
  if (!s.sipServers) {
    argv.emplace_back(server);
    shown.emplace_back(server);
  }
  const Finished run = runToEnd(argv, "", "", 200s);
  EXPECT_NE(std::find(s.exitCodes.begin(), s.exitCodes.end(), run.exitCode), s.exitCodes.end())
      << run.exitCode << "\n"
      << run.out << run.err;
  const std::filesystem::path file =
      std::filesystem::path(std::getenv("DORODURUR_README_SAMPLES")) /
      (std::string(s.name) + ".txt");
  std::ofstream(file) << "$ dorodurur-check " << joined(shown) << "\n"
                      << (s.excerpt.empty() ? run.out : excerptOf(run.out, s.excerpt));
}

// The router's UDP mappings last this long in the lifetime's samples.
constexpr int kMappingS = 8;

const std::vector<std::string> kAlternate{"--alternate", kServerAlternateHost};

INSTANTIATE_TEST_SUITE_P(
    Lab, ReadmeSample,
    testing::Values(
        // A healthy path: the lab's plain router.
        Sample{"text", Topology{{{}}}, {"-c", "3"}, {0}},
        Sample{"nagios", Topology{{{}}}, {"--nagios"}, {0}},
        Sample{"json", Topology{{{}}}, {"-c", "2", "--json"}, {0}},
        Sample{"ipv6", Topology{{{}}}, {"-6", "-c", "2"}, {0}, {}, std::nullopt, true},
        // The helper lab: the kernel's SIP helper, a client address whose
        // rewrite changes the body's length.
        Sample{"alg",
               Topology{{{.sipHelper = true, .longInsideAddress = true}}},
               {"-c", "1", "-v", "--alg", "--from-port", "5060"},
               {1},
               {"--alternate-port", "5062"}},
        Sample{"lifetime",
               Topology{{{.udpTimeoutSeconds = kMappingS}}},
               {"-c", "1", "--binding-lifetime"},
               {0}},
        // A plain home router: masquerade and a stateful filter.
        Sample{
            "nat", Topology{{{.statefulFirewall = true}}}, {"-c", "1", "--nat"}, {0}, kAlternate},
        Sample{"sizes", Topology{{{.dropFragments = true}}}, {"-c", "1", "--sizes"}, {1}},
        Sample{"nat-sizes-json",
               Topology{{{.randomPorts = true}}},
               {"-c", "1", "--nat", "--sizes", "--json"},
               {1},
               kAlternate,
               std::nullopt,
               false,
               {"nat", "sizes"}},
        // A home router behind a carrier's NAT; the larger burst keeps the
        // parts' requests within the responder's limit.
        Sample{"diagnose",
               Topology{{{.udpTimeoutSeconds = kMappingS},
                         {.udpTimeoutSeconds = kMappingS, .carrierInside = true}}},
               {"--diagnose"},
               {1},
               {"--alternate", kServerAlternateHost, "--burst", "100"}},
        Sample{"media",
               Topology{{{}}},
               {"-c", "4", "--media=10"},
               // The MOS near 3.6 either side with 5% loss drawn at random.
               {0, 1},
               {},
               bothWays({.lossPercent = 5, .delayMs = 50, .jitterMs = 5})},
        Sample{.name = "stun",
               .topology = Topology{{{}}},
               .args = {"-c", "1", "--nat", "--stun", kServerHost},
               .exitCodes = {0},
               .responder = kAlternate,
               .stunServer = true},
        // The provider's three servers behind the helper lab's router.
        Sample{.name = "sip",
               .topology = Topology{{{.sipHelper = true}}},
               .args = {"--sip", "lab.example", "--ca-file", kCaPlaceholder},
               .exitCodes = {1},
               .sipServers = true},
        Sample{.name = "sip-nagios",
               .topology = Topology{{{.sipHelper = true}}},
               .args = {"--sip", "lab.example", "--ca-file", kCaPlaceholder, "--nagios", "-4"},
               .exitCodes = {1},
               .sipServers = true}),
    [](const testing::TestParamInfo<Sample>& info) {
      std::string name = info.param.name;
      std::erase(name, '-');
      return name;
    });

}  // namespace
}  // namespace lab
