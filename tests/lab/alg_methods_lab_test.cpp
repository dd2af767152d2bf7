// The ALG test's methods through the kernel's SIP helper and without it:
// REGISTER and INVITE rewritten with the helper (the INVITE's SDP too, and
// its Content-Length recomputed, which the inside address of another length
// makes show), nothing without; the message without CSeq dropped by the
// helper; the media pinhole open with the helper's expectation, closed
// without.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lab_fixture.h"

namespace lab {
namespace {

struct MethodsCase {
  const char* name;
  bool sipHelper;
  std::vector<std::string> args;  // before the server's address
  const char* server = kServerHost;
};

std::set<std::string> rewrittenHeaders(const nlohmann::json& method, const char* direction) {
  std::set<std::string> headers;
  for (const auto& rewrite : method["rewrites"]) {
    if (rewrite["direction"] == direction) headers.insert(rewrite["header"]);
  }
  return headers;
}

class CheckAlgMethodsTest : public LabTest, public testing::WithParamInterface<MethodsCase> {};

TEST_P(CheckAlgMethodsTest, EveryMethodBothWays) {
  const MethodsCase& c = GetParam();
  const Lab lab({.sipHelper = c.sipHelper, .longInsideAddress = true});
  // The alternate port sends the media datagram.
  const auto responder = startResponder(lab, c.server, {"--alternate-port", "5062"});
  std::vector<std::string> args{"-c", "1", "-W", "1", "--alg"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.emplace_back(c.server);
  const CheckRun run = runCheck(lab, args, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const nlohmann::json& alg = run.report["alg"];
  const nlohmann::json& methods = alg["methods"];
  ASSERT_TRUE(methods.is_object()) << alg.dump(2);
  EXPECT_EQ(alg["content_length_ok"], true) << alg.dump(2);
  const std::string expected = c.sipHelper ? "rewritten" : "unchanged";
  for (const char* method : {"OPTIONS", "REGISTER", "INVITE"}) {
    EXPECT_EQ(methods[method]["upstream"], expected) << method << alg.dump(2);
    EXPECT_EQ(methods[method]["downstream"], expected) << method << alg.dump(2);
  }
  // The helper's expectation lets the media in; without it the NAT filters.
  EXPECT_EQ(alg["media_pinhole"], c.sipHelper) << alg.dump(2);
  if (!c.sipHelper) {
    EXPECT_EQ(alg["unparsable_passed"], true) << alg.dump(2);
    EXPECT_EQ(run.exitCode, 0) << run.report.dump(2);
    return;
  }
  // The body's addresses rewritten, and its length with them.
  const std::set<std::string> invite = rewrittenHeaders(methods["INVITE"], "upstream");
  for (const char* header : {"Via", "Contact", "o=", "c=", "Content-Length"}) {
    EXPECT_TRUE(invite.contains(header)) << header << alg.dump(2);
  }
  const std::set<std::string> registered = rewrittenHeaders(methods["REGISTER"], "upstream");
  for (const char* header : {"Via", "Contact"}) {
    EXPECT_TRUE(registered.contains(header)) << header << alg.dump(2);
  }
  // The kernel's helper drops a REGISTER whose CSeq it cannot find.
  EXPECT_EQ(alg["unparsable_passed"], false) << alg.dump(2);
  EXPECT_GE(run.exitCode, 1);
  std::set<std::string> findings;
  for (const auto& finding : run.report["findings"]) findings.insert(finding["id"]);
  for (const char* id : {"alg-rewrites", "alg-hides-nat", "alg-unparsable-dropped"}) {
    EXPECT_TRUE(findings.contains(id)) << id << run.report["findings"].dump(2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lab, CheckAlgMethodsTest,
    testing::Values(
        MethodsCase{"HelperOn", true, {}}, MethodsCase{"HelperOff", false, {}},
        MethodsCase{"HelperOnFromPort5060", true, {"--from-port", "5060"}},
        MethodsCase{"HelperOffFromPort5060", false, {"--from-port", "5060"}},
        MethodsCase{"HelperOnIpv6", true, {"-6"}, kServerHost6},
        MethodsCase{"HelperOffIpv6", false, {"-6"}, kServerHost6},
        MethodsCase{"HelperOnIpv6FromPort5060", true, {"-6", "--from-port", "5060"}, kServerHost6},
        MethodsCase{
            "HelperOffIpv6FromPort5060", false, {"-6", "--from-port", "5060"}, kServerHost6}),
    [](const testing::TestParamInfo<MethodsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lab
