#include "responder/datagram_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe/probe.h"

namespace {

using probe::Endpoint;
using probe::IpAddress;
using responder::Datagram;
using responder::DatagramHandler;
using responder::Instant;
using responder::Verdict;
using std::chrono::milliseconds;

constexpr Instant kNow = milliseconds{5000};
const IpAddress kLocal = IpAddress::fromIpv4(0xc0000201);  // 192.0.2.1
const IpAddress kPeer = IpAddress::fromIpv4(0xc6336407);   // 198.51.100.7

IpAddress ipv6(std::initializer_list<std::uint8_t> head, std::uint8_t last) {
  std::array<std::uint8_t, 16> bytes{};
  std::copy(head.begin(), head.end(), bytes.begin());
  bytes[15] = last;
  return IpAddress::fromIpv6(bytes);
}

struct Sent {
  std::string payload;
  Endpoint source;
  IpAddress destination;
  IpAddress local;
};

Sent probeFrom(std::uint16_t port) {
  return {std::string(probe::kProbe), {kPeer, port}, kLocal, kLocal};
}

class Handler : public ::testing::Test {
 protected:
  Verdict handle(const Sent& sent, Instant now = kNow) {
    const Datagram datagram{
        {reinterpret_cast<const std::uint8_t*>(sent.payload.data()), sent.payload.size()},
        sent.source,
        sent.destination,
        sent.local};
    probe::ReplyText text;
    std::size_t size = 99;
    const Verdict verdict = handler_.handle(datagram, now, text, size);
    reply_ = std::string(text.data(), size);
    return verdict;
  }

  DatagramHandler handler_{responder::RateLimits{}, 42};
  std::string reply_;
};

TEST_F(Handler, AnswersAProbeWithItsSource) {
  EXPECT_EQ(handle(probeFrom(40000)), Verdict::kAnswer);
  EXPECT_EQ(reply_, "OK 198.51.100.7:40000");
  const IpAddress local6 = ipv6({0x20, 0x01, 0x0d, 0xb8}, 1);
  EXPECT_EQ(handle({std::string(probe::kProbe),
                    {ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 9}, 2), 50000},
                    local6,
                    local6}),
            Verdict::kAnswer);
  EXPECT_EQ(reply_, "OK [2001:db8:9::2]:50000");
}

TEST_F(Handler, IgnoresWhatMustNotBeAnswered) {
  const IpAddress group = IpAddress::fromIpv4(0xe0000001);  // 224.0.0.1
  const IpAddress broadcast = IpAddress::fromIpv4(0xffffffff);
  const IpAddress subnetBroadcast = IpAddress::fromIpv4(0xc00002ff);  // 192.0.2.255
  const IpAddress allNodes = ipv6({0xff, 0x02}, 1);
  const IpAddress local6 = ipv6({0x20, 0x01, 0x0d, 0xb8}, 1);
  const std::string probe(probe::kProbe);
  struct Case {
    const char* name;
    Sent sent;
    Verdict verdict;
  };
  const std::vector<Case> cases = {
      {"junk", {"hello", {kPeer, 40000}, kLocal, kLocal}, Verdict::kNotProbe},
      {"empty", {"", {kPeer, 40000}, kLocal, kLocal}, Verdict::kNotProbe},
      {"source port 0", probeFrom(0), Verdict::kRefusedSourcePort},
      {"source port 53", probeFrom(53), Verdict::kRefusedSourcePort},
      {"source port 1023", probeFrom(1023), Verdict::kRefusedSourcePort},
      {"source port 1900", probeFrom(1900), Verdict::kRefusedSourcePort},
      {"source port 11211", probeFrom(11211), Verdict::kRefusedSourcePort},
      {"to a group", {probe, {kPeer, 40000}, group, kLocal}, Verdict::kNotUnicast},
      {"to the broadcast address",
       {probe, {kPeer, 40000}, broadcast, kLocal},
       Verdict::kNotUnicast},
      {"to a subnet broadcast",
       {probe, {kPeer, 40000}, subnetBroadcast, kLocal},
       Verdict::kNotUnicast},
      {"to IPv6 all-nodes",
       {probe, {ipv6({0x20, 0x01}, 5), 40000}, allNodes, allNodes},
       Verdict::kNotUnicast},
      {"from a group", {probe, {group, 40000}, kLocal, kLocal}, Verdict::kNotUnicast},
      {"from 0.0.0.0",
       {probe, {IpAddress::fromIpv4(0), 40000}, kLocal, kLocal},
       Verdict::kNotUnicast},
      {"from ::", {probe, {ipv6({}, 0), 40000}, local6, local6}, Verdict::kNotUnicast},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handle(c.sent), c.verdict) << c.name;
    EXPECT_EQ(reply_, "") << c.name;
  }
  EXPECT_EQ(handler_.counters().ignored, cases.size());
  EXPECT_EQ(handler_.counters().answered, 0u);
}

TEST_F(Handler, AnswersTheUnprivilegedPortsAroundTheRefusedOnes) {
  for (std::uint16_t port : {1024, 1899, 1901, 11210, 11212, 65535}) {
    EXPECT_EQ(handle(probeFrom(port)), Verdict::kAnswer) << port;
  }
}

TEST_F(Handler, LimitsProbesFromOneSourceButNotJunk) {
  for (int i = 0; i < 100; ++i) handle({"x", {kPeer, 40000}, kLocal, kLocal});
  int answered = 0;
  for (int i = 0; i < 25; ++i) answered += handle(probeFrom(40000)) == Verdict::kAnswer ? 1 : 0;
  EXPECT_EQ(answered, 20);
  EXPECT_EQ(reply_, "");
  EXPECT_EQ(handle(probeFrom(40001)), Verdict::kLimited);  // the same address, another port
  EXPECT_EQ(handle(probeFrom(40000), kNow + milliseconds{100}), Verdict::kAnswer);
  EXPECT_EQ(handler_.counters().answered, 21u);
  EXPECT_EQ(handler_.counters().limited, 6u);
  EXPECT_EQ(handler_.counters().ignored, 100u);
}

}  // namespace
