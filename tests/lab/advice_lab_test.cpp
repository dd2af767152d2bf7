// The check's advice taken: each fault the lab can build on the router, the
// check run in the mode that finds it, the advice it gave applied to the
// same router while the lab stands, and the check run again. What the
// README's guide marks as proven is this table.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lab_fixture.h"
#include "sip_runs.h"
#include "sip_servers.h"

namespace lab {
namespace {

using nlohmann::json;

struct AdviceCase {
  const char* name;
  RouterSetup fault;
  RouterSetup remedy = {};            // the fault with the advice done on the router
  std::vector<std::string> args;      // the mode that finds it, before the server
  std::vector<std::string> findings;  // each warning or critical
  const char* advice;                 // in every one's advice
  // Against the lab's SIP servers (--sip, "{ca}" for the lab CA's file in
  // args) rather than the responder.
  bool sipServers = false;
  bool ipv6 = false;  // the responder and the target on the server's IPv6 address
};

bool atLeastWarning(const json& finding) {
  return finding["severity"] == "warning" || finding["severity"] == "critical";
}

// The router's ruleset replaced whole, as an admin's change would: what the
// kernel already tracks stays, and the check's fresh sockets meet the new
// rules.
void applyToRouter(const Lab& lab, const RouterSetup& remedy) {
  runOrThrow({"nft", "-f", "-"}, "flush ruleset\n" + routerRuleset(remedy), lab.router().name());
}

class AdviceTest : public LabTest, public testing::WithParamInterface<AdviceCase> {};

// The check run in the case's mode, against the SIP servers or a fresh
// responder: a responder's media session from an earlier run holds its
// source until 5 s without a packet, and would leave this run busy.
CheckRun checkOnce(const Lab& lab, const AdviceCase& c, const SipServers* servers) {
  if (servers != nullptr) {
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(arg == "{ca}" ? servers->caFile() : arg);
    return runSipCheck(lab, args, 25s);
  }
  const char* server = c.ipv6 ? kServerHost6 : kServerHost;
  const auto responder = startResponder(lab, server);
  std::vector<std::string> args = c.args;
  args.emplace_back(server);
  return runCheck(lab, args, 25s);
}

TEST_P(AdviceTest, TakenTheFindingGoes) {
  const AdviceCase& c = GetParam();
  const Lab lab(c.fault);
  const std::unique_ptr<SipServers> servers =
      c.sipServers ? std::make_unique<SipServers>(lab) : nullptr;

  const CheckRun faulty = checkOnce(lab, c, servers.get());
  ASSERT_FALSE(faulty.report.is_discarded()) << faulty.err;
  EXPECT_GE(faulty.exitCode, 1) << faulty.report["findings"].dump(2);
  for (const std::string& id : c.findings) {
    const json* found = nullptr;
    for (const json& finding : faulty.report["findings"]) {
      if (finding["id"] == id) found = &finding;
    }
    ASSERT_NE(found, nullptr) << id << " in " << faulty.report["findings"].dump(2);
    EXPECT_TRUE(atLeastWarning(*found)) << found->dump(2);
    EXPECT_NE(found->value("advice", "").find(c.advice), std::string::npos) << found->dump(2);
    // The summary's actions answer it, in the same words.
    bool acted = false;
    for (const json& action : faulty.report["summary"]["actions"]) {
      for (const json& answered : action["findings"]) {
        acted = acted || (answered == id &&
                          action["text"].get<std::string>().find(c.advice) != std::string::npos);
      }
    }
    EXPECT_TRUE(acted) << id << " in " << faulty.report["summary"].dump(2);
  }

  applyToRouter(lab, c.remedy);
  const CheckRun mended = checkOnce(lab, c, servers.get());
  ASSERT_FALSE(mended.report.is_discarded()) << mended.err;
  EXPECT_EQ(mended.exitCode, 0) << mended.report["findings"].dump(2);
  if (!c.sipServers) {
    EXPECT_EQ(mended.report["verdict"], "answered");
  }
  for (const json& finding : mended.report["findings"]) {
    EXPECT_FALSE(atLeastWarning(finding)) << finding.dump(2);
  }
}

// Two probes and short waits: every part below answers in milliseconds
// where it passes, so only what the fault drops waits.
const std::vector<std::string> kQuick{"-c", "2", "-i", "0.2", "-W", "1"};

const std::vector<std::string> kSipServers{"-W",       "2",     "-w",          "1900,100",  "-C",
                                           "2000,100", "--sip", "lab.example", "--ca-file", "{ca}"};

std::vector<std::string> quickWith(const std::vector<std::string>& mode) {
  std::vector<std::string> args = kQuick;
  args.insert(args.end(), mode.begin(), mode.end());
  return args;
}

const AdviceCase kSipHelper{"SipHelper",
                            {.sipHelper = true},
                            {},
                            quickWith({"--alg"}),
                            {"alg-rewrites", "alg-hides-nat", "alg-unparsable-dropped"},
                            "turn the router's SIP ALG off"};
const AdviceCase kFragmentsDropped{
    "FragmentsDropped",     {.dropFragments = true}, {},
    quickWith({"--sizes"}), {"fragments-dropped"},   "let the firewall pass IP fragments"};
const AdviceCase kMediaPortsDropped{
    "MediaPortsDropped",      {.dropMediaRange = true}, {},
    quickWith({"--media=2"}), {"media-blocked"},        "let UDP for the media ports through"};

// The same router rules met in the other family.
AdviceCase overIpv6(AdviceCase c, const char* name) {
  c.name = name;
  c.ipv6 = true;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Lab, AdviceTest,
    testing::Values(kSipHelper, overIpv6(kSipHelper, "SipHelperIpv6"),
                    // The media stream is what answers on another port.
                    AdviceCase{"SipPortDropped",
                               {.udp5060 = Udp5060::kDrop},
                               {},
                               quickWith({"--media=2"}),
                               {"sip-port-filtered"},
                               "let UDP to and from port 5060 through"},
                    kFragmentsDropped, overIpv6(kFragmentsDropped, "FragmentsDroppedIpv6"),
                    // The link's MTU stays: the advice is about the ICMP, not the link.
                    AdviceCase{"PathMtuBlackHole",
                               {.outsideMtu = 1400, .dropFragmentationNeeded = true},
                               {.outsideMtu = 1400},
                               quickWith({"--sizes"}),
                               {"pmtu-black-hole"},
                               "let ICMP fragmentation-needed (ICMPv6 packet too big) through"},
                    kMediaPortsDropped, overIpv6(kMediaPortsDropped, "MediaPortsDroppedIpv6"),
                    AdviceCase{"MediaReturnDropped",
                               {.dropMediaReturn = true},
                               {},
                               quickWith({"--media=2"}),
                               {"media-one-way"},
                               "let the media ports through both ways"},
                    // The provider's own servers over every transport; the RTT's
                    // limits out of the way of a loaded machine's slow answer.
                    AdviceCase{"SipHelperSeenByTheProvider",
                               {.sipHelper = true},
                               {},
                               kSipServers,
                               {"sip-alg"},
                               "switch off the router's SIP ALG",
                               true},
                    AdviceCase{"SipUdpDropped",
                               {.udp5060 = Udp5060::kDrop},
                               {},
                               kSipServers,
                               {"sip-udp-blocked"},
                               "let UDP to its port (5060) out and its answers back in",
                               true},
                    AdviceCase{"SipTlsDropped",
                               {.tcp5061 = Tcp5061::kDrop},
                               {},
                               kSipServers,
                               {"sip-tls-blocked"},
                               "stops TCP to the provider's TLS port (5061): let it out",
                               true}),
    [](const testing::TestParamInfo<AdviceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lab
