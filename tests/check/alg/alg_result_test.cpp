#include "check/alg/alg_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/alg/alg_findings.h"
#include "check/run/probe_channel.h"

namespace {

using check::AlgState;

void replace(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// One exchange through a path that rewrites as a SIP helper behind a NAT
// would: the private 10.1.0.2:5060 becomes 192.0.2.1:40000 on the way up,
// and back on the way down.
check::AlgResult exchange(bool rewriteUp, bool rewriteDown) {
  const probe::Endpoint local{probe::IpAddress::fromIpv4(0x0A010002), 5060};
  const probe::Endpoint server{probe::IpAddress::fromIpv4(0xC6336407), 5060};
  const probe::Endpoint seen{probe::IpAddress::fromIpv4(0xC0000201), 40000};
  const probe::AlgRequestText request = probe::formatAlgRequest(local, server, 0x1234);
  std::string up = request.datagram;
  if (rewriteUp) replace(up, "10.1.0.2:5060", "192.0.2.1:40000");
  const auto parsed = probe::parseAlgRequest(check::asBytes(up));
  EXPECT_TRUE(parsed);
  probe::AlgResponseText text;
  std::string down(text.data(), probe::formatAlgResponse(*parsed, seen, text));
  if (rewriteDown) replace(down, "192.0.2.1:40000", "10.1.0.2:5060");
  const auto compared = probe::parseAlgResponse(request, check::asBytes(down));
  EXPECT_TRUE(compared);
  return compared ? check::judgeAlg(*compared) : check::AlgResult{};
}

TEST(CheckAlg, EachDirectionAndTheHeadersRewritten) {
  const check::AlgResult clean = exchange(false, false);
  EXPECT_EQ(clean.upstream, AlgState::kUnchanged);
  EXPECT_EQ(clean.downstream, AlgState::kUnchanged);
  EXPECT_TRUE(clean.rewrites.empty());

  const check::AlgResult up = exchange(true, false);
  EXPECT_EQ(up.upstream, AlgState::kRewritten);
  EXPECT_EQ(up.downstream, AlgState::kUnchanged);
  ASSERT_EQ(up.rewrites.size(), 3u);
  const char* headers[] = {"Via", "From", "Contact"};
  for (std::size_t i = 0; i < up.rewrites.size(); ++i) {
    EXPECT_EQ(up.rewrites[i].direction, "upstream");
    EXPECT_EQ(up.rewrites[i].header, headers[i]);
    EXPECT_NE(up.rewrites[i].sent.find("10.1.0.2:5060"), std::string::npos);
    EXPECT_NE(up.rewrites[i].seen.find("192.0.2.1:40000"), std::string::npos);
  }

  const check::AlgResult both = exchange(true, true);
  EXPECT_EQ(both.upstream, AlgState::kRewritten);
  EXPECT_EQ(both.downstream, AlgState::kRewritten);
  bool downstreamNamed = false;
  for (const check::Rewrite& rewrite : both.rewrites) {
    if (rewrite.direction != "downstream") continue;
    downstreamNamed = true;
    EXPECT_NE(rewrite.sent.find("192.0.2.1:40000"), std::string::npos) << rewrite.header;
    EXPECT_NE(rewrite.seen.find("10.1.0.2:5060"), std::string::npos) << rewrite.header;
  }
  EXPECT_TRUE(downstreamNamed);
}

}  // namespace

namespace {

// One INVITE through a path that rewrites its SDP address as a helper would,
// with its Content-Length recomputed or left.
check::AlgMethodReport inviteThrough(bool rewrite, bool recomputeLength, bool rewriteContact) {
  const probe::Endpoint local{probe::IpAddress::fromIpv4(0x0AB16402), 5060};  // 10.177.100.2
  const probe::Endpoint server{probe::IpAddress::fromIpv4(0xC6336407), 5060};
  const probe::Endpoint seen{probe::IpAddress::fromIpv4(0xC0000201), 40000};  // 192.0.2.1
  const probe::AlgMethodRequestText request =
      probe::formatAlgMethodRequest(probe::AlgMethod::kInvite, local, server, 0x1234, 40002);
  std::string up = request.datagram;
  if (rewrite) replace(up, "IN IP4 10.177.100.2", "IN IP4 192.0.2.1");
  if (rewriteContact)
    replace(up, "<sip:dorodurur@10.177.100.2:5060>", "<sip:dorodurur@192.0.2.1:40000>");
  if (rewrite && recomputeLength) {
    const std::string sent = "Content-Length: " + *request.sent[7];
    const std::string shorter =
        "Content-Length: " + std::to_string(std::stoi(*request.sent[7]) - 6);
    replace(up, sent, shorter);
  }
  const auto parsed = probe::parseAlgMethodRequest(check::asBytes(up));
  EXPECT_TRUE(parsed);
  probe::AlgMethodResponseText text;
  const std::string down(text.data(), probe::formatAlgMethodResponse(*parsed, seen, text));
  const auto compared = probe::parseAlgMethodResponse(request, check::asBytes(down));
  EXPECT_TRUE(compared);
  return compared ? check::judgeAlgMethod("INVITE", *compared) : check::AlgMethodReport{};
}

TEST(CheckAlg, MethodStatesCorruptionAndTheHiddenNat) {
  struct Case {
    const char* name;
    AlgState upstream;
    bool rewrite;
    bool recompute;
    bool contact;
    bool hidesNat;
  };
  const Case cases[] = {
      {"untouched", AlgState::kUnchanged, false, false, false, false},
      {"SDP rewritten, length recomputed", AlgState::kRewritten, true, true, false, false},
      {"SDP rewritten, length left", AlgState::kCorrupted, true, false, false, false},
      {"Contact to the public address", AlgState::kRewritten, false, false, true, true},
  };
  for (const Case& c : cases) {
    const check::AlgMethodReport report = inviteThrough(c.rewrite, c.recompute, c.contact);
    EXPECT_EQ(report.result.upstream, c.upstream) << c.name;
    EXPECT_EQ(report.result.downstream, AlgState::kUnchanged) << c.name;
    EXPECT_EQ(report.hidesNat, c.hidesNat) << c.name;
  }
}

TEST(CheckAlg, EveryRewriteDropOrCorruptionWarnsWithAdvice) {
  struct Case {
    const char* name;
    check::AlgMethods methods;
    std::vector<std::string> ids;
  };
  const auto method = [](const char* name, AlgState up, AlgState down, bool hides = false) {
    return check::AlgMethodReport{name, {up, down, {}}, hides};
  };
  const Case cases[] = {
      {"nothing",
       {{method("INVITE", AlgState::kUnchanged, AlgState::kUnchanged)}, true, std::nullopt, true},
       {}},
      {"rewritten and hiding",
       {{method("REGISTER", AlgState::kRewritten, AlgState::kUnchanged, true)},
        true,
        std::nullopt,
        true},
       {"alg-rewrites", "alg-hides-nat"}},
      {"corrupted",
       {{method("INVITE", AlgState::kCorrupted, AlgState::kUnchanged)}, true, std::nullopt, false},
       {"alg-rewrites", "alg-content-length"}},
      {"dropped and unparsable dropped",
       {{method("INVITE", AlgState::kDropped, AlgState::kDropped)},
        false,
        std::nullopt,
        std::nullopt},
       {"alg-dropped", "alg-unparsable-dropped"}},
  };
  for (const Case& c : cases) {
    check::Report report;
    report.algMethods = c.methods;
    std::vector<check::Finding> findings;
    check::addAlgMethodFindings(report, findings);
    std::vector<std::string> ids;
    for (const check::Finding& finding : findings) {
      ids.push_back(finding.id);
      EXPECT_EQ(finding.severity, check::Severity::kWarning) << c.name << finding.id;
      EXPECT_FALSE(finding.advice.empty()) << c.name << finding.id;
    }
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

}  // namespace
