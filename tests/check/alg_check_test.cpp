/*
 * Tests the SIP helper check end to end: a request is built, rewritten on the way up as a NAT
 * helper would if asked, answered by formatAlgResponse, rewritten on the way down if asked, and
 * compared with what was sent. The test expects each direction's state and the list of rewritten
 * headers that algResultFrom reports.
 */
#include "check/alg_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using check::AlgState;

// The search resumes after the inserted text, so a replacement that contains the searched text is
// never rewritten again.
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
  const probe::AlgRequestText request = probe::buildAlgRequest(local, server, 0x1234);
  std::string up = request.datagram;
  if (rewriteUp) replace(up, "10.1.0.2:5060", "192.0.2.1:40000");
  const auto parsed = probe::parseAlgRequest(check::asBytes(up));
  EXPECT_TRUE(parsed);
  probe::AlgResponseText text;
  // formatAlgResponse returns the length it wrote into text, and only that prefix becomes the
  // datagram.
  std::string down(text.data(), probe::formatAlgResponse(*parsed, seen, text));
  if (rewriteDown) replace(down, "192.0.2.1:40000", "10.1.0.2:5060");
  const auto compared = probe::checkAlgResponse(request, check::asBytes(down));
  EXPECT_TRUE(compared);
  // A failed parse has already failed the test; a default AlgResult lets the checks below still
  // run.
  return compared ? check::algResultFrom(*compared) : check::AlgResult{};
}

TEST(CheckAlg, EachDirectionAndTheHeadersRewritten) {
  const check::AlgResult clean = exchange(false, false);
  EXPECT_EQ(clean.upstream, AlgState::kUnchanged);
  EXPECT_EQ(clean.downstream, AlgState::kUnchanged);
  EXPECT_TRUE(clean.rewrites.empty());

  const check::AlgResult up = exchange(true, false);
  EXPECT_EQ(up.upstream, AlgState::kRewritten);
  EXPECT_EQ(up.downstream, AlgState::kUnchanged);
  // Three upstream rewrites are expected, one per header carrying the private address, reported in
  // Via, From, Contact order.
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
  // Only the downstream entries are checked: their sent side holds the public address, because the
  // downward rewrite turns it back into the private one.
  for (const check::Rewrite& rewrite : both.rewrites) {
    if (rewrite.direction != "downstream") continue;
    downstreamNamed = true;
    EXPECT_NE(rewrite.sent.find("192.0.2.1:40000"), std::string::npos) << rewrite.header;
    EXPECT_NE(rewrite.seen.find("10.1.0.2:5060"), std::string::npos) << rewrite.header;
  }
  EXPECT_TRUE(downstreamNamed);
}

}  // namespace
