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

namespace {

// A silence is dropped only where loss does not explain it. The patterns
// 10% loss each way made (19% a round trip): two tries left a method
// unanswered in 3.6% of runs, read as a SIP helper's drop.
TEST(AlgSilence, TriesFromTheMeasuredLossAndSilencesLossExplains) {
  // The loss is never taken as 0 from a few answers.
  EXPECT_DOUBLE_EQ(check::lossEstimate(4, 4), 1.0 / 6);
  EXPECT_DOUBLE_EQ(check::lossEstimate(10, 8), 3.0 / 12);
  struct Case {
    int sent, answered;
    int attempts;
  };
  const Case cases[] = {
      {4, 4, 4},    // (1/6)^4 = 1/1296
      {20, 20, 3},  // (1/22)^3
      {10, 9, 4},   // (2/12)^4
      {10, 2, 8},   // heavy loss: the most tries, and silence then explained
      {0, 0, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check::attemptsFor(check::lossEstimate(c.sent, c.answered)), c.attempts)
        << c.sent << " " << c.answered;
  }
  // Two tries at a 19% round-trip loss: by chance in 3.6% of runs.
  EXPECT_TRUE(check::silenceByChance(2, 0.19));
  // As many tries as the loss asks: a silence then is the way's doing.
  for (const Case& c : cases) {
    const double loss = check::lossEstimate(c.sent, c.answered);
    if (c.attempts < check::kMaxAlgAttempts) {
      EXPECT_FALSE(check::silenceByChance(c.attempts, loss));
    }
  }
  // Six of ten lost: even the most tries leave a silence to chance more
  // often than once in 1000, and it is never called dropped.
  EXPECT_TRUE(check::silenceByChance(check::kMaxAlgAttempts, check::lossEstimate(10, 4)));
}

// A method whose silence loss explains is named in a note of its own, not
// as dropped.
TEST(AlgSilence, ALostMethodIsNoDrop) {
  check::Report report;
  check::AlgMethods methods;
  methods.methods.push_back({"REGISTER", {}, false});
  methods.methods.back().result.upstream = methods.methods.back().result.downstream =
      check::AlgState::kNoAnswer;
  methods.lostByChance = {"REGISTER"};
  methods.lossJudged = 0.19;
  report.algMethods = methods;
  std::vector<check::Finding> findings;
  check::addAlgMethodFindings(report, findings);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].id, "alg-lost");
  EXPECT_EQ(findings[0].severity, check::Severity::kInfo);
  EXPECT_NE(findings[0].text.find("about 19%"), std::string::npos) << findings[0].text;
}

}  // namespace
