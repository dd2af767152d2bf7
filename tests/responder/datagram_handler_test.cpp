#include "responder/datagram_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "probe/alg_format.h"
#include "probe/delay_format.h"
#include "probe/limits_format.h"
#include "probe/media_format.h"
#include "probe/nat_format.h"
#include "probe/probe_format.h"
#include "probe/size_format.h"

namespace {

using probe::Endpoint;
using probe::IpAddress;
using responder::Datagram;
using responder::DatagramHandler;
using responder::Decision;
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
  std::uint16_t localPort = 5060;
  bool truncated = false;
};

Sent probeFrom(std::uint16_t port) {
  return {std::string(probe::kProbe), {kPeer, port}, kLocal, kLocal};
}

class Handler : public ::testing::Test {
 protected:
  Decision decide(const Sent& sent, Instant now = kNow) { return decideBy(handler_, sent, now); }
  Decision decideBy(DatagramHandler& handler, const Sent& sent, Instant now = kNow) {
    const Datagram datagram{
        {reinterpret_cast<const std::uint8_t*>(sent.payload.data()), sent.payload.size()},
        sent.source,
        sent.destination,
        sent.local,
        0,
        sent.localPort,
        sent.truncated};
    responder::Reply reply;
    reply.size = 99;
    const Decision decision = handler.handle(datagram, now, reply);
    reply_ = std::string(reply.text.data(), reply.size);
    route_ = reply.route;
    return decision;
  }
  Verdict handle(const Sent& sent, Instant now = kNow) { return decide(sent, now).verdict; }

  DatagramHandler handler_{responder::RateLimits{}, 42};
  std::string reply_;
  responder::ReplyRoute route_;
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
      {"junk", {"hello", {kPeer, 40000}, kLocal, kLocal}, Verdict::kNotRequest},
      {"empty", {"", {kPeer, 40000}, kLocal, kLocal}, Verdict::kNotRequest},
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
  std::map<Verdict, std::uint64_t> byVerdict;
  for (const Case& c : cases) {
    EXPECT_EQ(handle(c.sent), c.verdict) << c.name;
    EXPECT_EQ(reply_, "") << c.name;
    ++byVerdict[c.verdict];
  }
  const responder::Counters& counters = handler_.counters();
  EXPECT_EQ(counters.ignored, cases.size());
  // Each reason counted on its own, for the metrics.
  EXPECT_EQ(counters.ignoredNotRequest, byVerdict[Verdict::kNotRequest]);
  EXPECT_EQ(counters.ignoredSourcePort, byVerdict[Verdict::kRefusedSourcePort]);
  EXPECT_EQ(counters.ignoredNotUnicast, byVerdict[Verdict::kNotUnicast]);
  EXPECT_EQ(counters.answered, 0u);
}

// The unprivileged ports of services that answer a short datagram with a
// longer one (a sample across the list; 1900 and 11211 are above).
TEST_F(Handler, RefusesThePortsOfReflectingServices) {
  for (std::uint16_t port : {1194, 3283, 3389, 3702, 5353, 5683, 10001, 27015, 32414, 37810}) {
    EXPECT_EQ(handle(probeFrom(port)), Verdict::kRefusedSourcePort) << port;
  }
  EXPECT_EQ(handler_.counters().ignoredSourcePort, 10u);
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

namespace {

using responder::PendingLimits;
using responder::ReplyRoute;
using responder::RequestKind;

constexpr probe::AlgToken kToken = 0x0123456789abcdefULL;
const Endpoint kServer{kLocal, 5060};

std::string algRequest(const Endpoint& checkLocal) {
  return probe::formatAlgRequest(checkLocal, kServer, kToken).datagram;
}

std::string delayRequest(unsigned seconds, probe::DelayNonce nonce) {
  probe::DelayRequestText text;
  probe::formatDelayRequest({seconds, nonce}, text);
  return std::string(text.data(), text.size());
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The ALG request cut down to `size` bytes by dropping padding.
std::string algRequestOfSize(const Endpoint& checkLocal, std::size_t size) {
  std::string request = algRequest(checkLocal);
  const std::size_t padding = request.find("X-Padding: ") + 11;
  request.erase(padding, request.size() - size);
  return request;
}

std::string natRequest(probe::NatAsk ask, probe::NatToken token = 1) {
  probe::NatRequestText text;
  probe::formatNatRequest({ask, token}, text);
  return std::string(text.data(), text.size());
}

std::string limitsRequest(probe::LimitsNonce nonce) {
  probe::LimitsRequestText text;
  probe::formatLimitsRequest({nonce}, text);
  return std::string(text.data(), text.size());
}

std::string sizeRequest(std::size_t size, std::size_t replySize, probe::SizeToken token = 1) {
  probe::SizeText text;
  return std::string(text.data(), probe::formatSizeRequest({size, replySize, token}, text));
}

TEST_F(Handler, AnswersTheAlgTestWithWhatArrivedAndTheSourceItCameFrom) {
  struct Case {
    const char* name;
    Endpoint checkLocal;  // what the check wrote into its request
    std::uint16_t sourcePort;
  };
  const std::vector<Case> cases = {
      {"no NAT", {kPeer, 40000}, 40000},
      {"behind a NAT", {IpAddress::fromIpv4(0x0a000002), 40000}, 61000},  // 10.0.0.2
  };
  for (const Case& c : cases) {
    const probe::AlgRequestText sent = probe::formatAlgRequest(c.checkLocal, kServer, kToken);
    const Decision decision = decide({sent.datagram, {kPeer, c.sourcePort}, kLocal, kLocal});
    EXPECT_EQ(decision, (Decision{RequestKind::kAlgTest, Verdict::kAnswer})) << c.name;
    EXPECT_LE(reply_.size(), sent.datagram.size()) << c.name;
    const auto result = probe::parseAlgResponse(sent, bytesOf(reply_));
    ASSERT_TRUE(result) << c.name << ": " << reply_;
    EXPECT_EQ(result->source, "198.51.100.7:" + std::to_string(c.sourcePort)) << c.name;
    EXPECT_FALSE(result->upstreamRewritten()) << c.name;
    EXPECT_FALSE(result->downstreamRewritten()) << c.name;
  }
  EXPECT_EQ(handler_.counters().answeredAlg, cases.size());
  EXPECT_EQ(handler_.counters().answered, 0u);
}

TEST_F(Handler, AnswersEveryAlgMethodWithItsEchoAndSdpAnswer) {
  const Endpoint behindNat{IpAddress::fromIpv4(0x0a000002), 40000};  // 10.0.0.2
  const std::vector<probe::AlgMethod> methods = {
      probe::AlgMethod::kRegister, probe::AlgMethod::kInvite, probe::AlgMethod::kUnparsable};
  for (const probe::AlgMethod method : methods) {
    const probe::AlgMethodRequestText sent =
        probe::formatAlgMethodRequest(method, behindNat, kServer, kToken, 40002);
    const Decision decision = decide({sent.datagram, {kPeer, 61000}, kLocal, kLocal});
    EXPECT_EQ(decision, (Decision{RequestKind::kAlgTest, Verdict::kAnswer}));
    EXPECT_LE(reply_.size(), sent.datagram.size());
    const auto result = probe::parseAlgMethodResponse(sent, bytesOf(reply_));
    ASSERT_TRUE(result) << reply_;
    EXPECT_EQ(result->source, "198.51.100.7:61000");
    EXPECT_FALSE(result->upstreamRewritten());
    EXPECT_FALSE(result->downstreamRewritten());
    EXPECT_EQ(reply_.find("m=audio 40002 RTP/AVP 0\r\n") != std::string::npos,
              method == probe::AlgMethod::kInvite)
        << reply_;
  }
  EXPECT_EQ(handler_.counters().answeredAlg, methods.size());
}

// A request just long enough to be taken, from a long IPv6 source: its
// response would not fit, so none goes, and the source's bucket is not spent.
TEST_F(Handler, IgnoresAnAlgTestWhoseResponseWouldBeLarger) {
  std::array<std::uint8_t, 16> longest;
  longest.fill(0xfe);
  const Endpoint source{IpAddress::fromIpv6(longest), 65535};
  const std::string request = algRequestOfSize(source, probe::kMinAlgRequestSize);
  ASSERT_TRUE(probe::parseAlgRequest(bytesOf(request)));
  EXPECT_EQ(decide({request, source, kLocal, kLocal}),
            (Decision{RequestKind::kAlgTest, Verdict::kTooLarge}));
  EXPECT_EQ(reply_, "");
  int answered = 0;
  for (int i = 0; i < 25; ++i) {
    answered += handle({std::string(probe::kProbe), source, kLocal, kLocal}) == Verdict::kAnswer;
  }
  EXPECT_EQ(answered, 20);
}

TEST_F(Handler, AnswersADelayRequestWithAReceiptNowAndTheAnswerWhenDue) {
  const std::string request = delayRequest(5, 0xdeadbeef);
  EXPECT_EQ(decide({request, {kPeer, 40000}, kLocal, kLocal}),
            (Decision{RequestKind::kDelay, Verdict::kAnswer}));
  EXPECT_EQ(reply_, "WAIT 5 00000000deadbeef 7") << "seven more places for this source";
  const std::size_t receiptSize = reply_.size();
  EXPECT_EQ(handler_.nextDue(), kNow + std::chrono::seconds{5});
  EXPECT_EQ(handler_.counters().pending, 1u);

  ReplyRoute route;
  responder::Reply answer;
  EXPECT_FALSE(handler_.takeDue(kNow + std::chrono::seconds{5} - std::chrono::nanoseconds{1}, route,
                                answer));
  ASSERT_TRUE(handler_.takeDue(kNow + std::chrono::seconds{5}, route, answer));
  EXPECT_EQ(std::string(answer.text.data(), answer.size),
            "LATE 5 00000000deadbeef 198.51.100.7:40000");
  EXPECT_EQ(route.to, (Endpoint{kPeer, 40000}));
  EXPECT_EQ(route.from, kLocal);
  EXPECT_LE(receiptSize + answer.size, request.size());

  EXPECT_FALSE(handler_.takeDue(kNow + std::chrono::seconds{600}, route, answer));
  EXPECT_EQ(handler_.nextDue(), std::nullopt);
  EXPECT_EQ(handler_.counters().answeredDelayed, 1u);
  EXPECT_EQ(handler_.counters().pending, 0u);
}

TEST_F(Handler, DelayedAnswersComeInTheOrderTheyAreDue) {
  const std::vector<unsigned> delays = {600, 3, 1, 2, 1};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    ASSERT_EQ(handle({delayRequest(delays[i], i),
                      {kPeer, static_cast<std::uint16_t>(40000 + i)},
                      kLocal,
                      kLocal}),
              Verdict::kAnswer);
  }
  std::vector<std::string> answers;
  ReplyRoute route;
  responder::Reply answer;
  while (handler_.takeDue(kNow + std::chrono::seconds{3}, route, answer)) {
    answers.emplace_back(answer.text.data(), 6);  // "LATE D"
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"LATE 1", "LATE 1", "LATE 2", "LATE 3"}));
  EXPECT_EQ(handler_.nextDue(), kNow + std::chrono::seconds{600});
}

// Every request passes the same rules before any answer; none that fails
// them leaves a delayed answer behind.
TEST_F(Handler, AppliesTheSameRulesToEveryRequest) {
  const IpAddress group = IpAddress::fromIpv4(0xe0000001);            // 224.0.0.1
  const IpAddress subnetBroadcast = IpAddress::fromIpv4(0xc00002ff);  // 192.0.2.255
  struct Kind {
    RequestKind kind;
    std::string payload;
  };
  const std::vector<Kind> kinds = {
      {RequestKind::kProbe, std::string(probe::kProbe)},
      {RequestKind::kAlgTest, algRequest({kPeer, 40000})},
      {RequestKind::kDelay, delayRequest(10, 1)},
      {RequestKind::kNat, natRequest(probe::NatAsk::kOtherAddress)},
      {RequestKind::kSize, sizeRequest(1200, 1200)},
      {RequestKind::kLimits, limitsRequest(1)},
  };
  struct Case {
    const char* name;
    Endpoint source;
    IpAddress destination;
    Verdict verdict;
  };
  const std::vector<Case> cases = {
      {"from port 53", {kPeer, 53}, kLocal, Verdict::kRefusedSourcePort},
      {"from port 1900", {kPeer, 1900}, kLocal, Verdict::kRefusedSourcePort},
      {"to a subnet broadcast", {kPeer, 40000}, subnetBroadcast, Verdict::kNotUnicast},
      {"to a group", {kPeer, 40000}, group, Verdict::kNotUnicast},
      {"from a group", {group, 40000}, kLocal, Verdict::kNotUnicast},
  };
  for (const Kind& kind : kinds) {
    for (const Case& c : cases) {
      EXPECT_EQ(decide({kind.payload, c.source, c.destination, kLocal}),
                (Decision{kind.kind, c.verdict}))
          << c.name << ", kind " << static_cast<int>(kind.kind);
      EXPECT_EQ(reply_, "") << c.name;
    }
  }
  EXPECT_EQ(handler_.nextDue(), std::nullopt);
  EXPECT_EQ(handler_.counters().ignored, kinds.size() * cases.size());
}

TEST_F(Handler, EveryRequestCountsAgainstTheSameLimits) {
  const std::vector<std::string> requests = {
      std::string(probe::kProbe), algRequest({kPeer, 40000}), delayRequest(600, 7),
      natRequest(probe::NatAsk::kOtherPort), sizeRequest(8000, 8000)};
  int answered = 0;
  for (std::size_t i = 0; i < 30; ++i) {
    answered +=
        handle({requests[i % requests.size()], {kPeer, 40000}, kLocal, kLocal}) == Verdict::kAnswer;
  }
  EXPECT_EQ(answered, 20);  // the burst, whatever the kinds
  const responder::Counters& counters = handler_.counters();
  EXPECT_EQ(counters.answered + counters.answeredAlg + counters.answeredDelayed +
                counters.answeredNat + counters.answeredSize,
            20u);
  EXPECT_EQ(counters.answeredNat, 4u);
  EXPECT_EQ(counters.answeredSize, 4u);
  EXPECT_EQ(counters.limited, 10u);
}

// What is left of a datagram the receive buffer cut is never answered, even
// when those bytes are a request.
TEST_F(Handler, IgnoresATruncatedDatagram) {
  for (const std::string& payload :
       {std::string(probe::kProbe), sizeRequest(8000, 8000), natRequest(probe::NatAsk::kReached)}) {
    Sent sent{payload, {kPeer, 40000}, kLocal, kLocal};
    sent.truncated = true;
    EXPECT_EQ(decide(sent), (Decision{RequestKind::kNone, Verdict::kNotRequest}));
    EXPECT_EQ(reply_, "");
  }
  EXPECT_EQ(handler_.counters().ignoredNotRequest, 3u);
}

TEST_F(Handler, AnswersASizeRequestAtExactlyTheSizeAskedFor) {
  struct Case {
    std::size_t size;
    std::size_t replySize;
  };
  const std::vector<Case> cases = {
      {576, 64}, {1200, 1200}, {1500, 1472}, {4000, 100}, {8000, 8000}};
  for (const Case& c : cases) {
    const std::string request = sizeRequest(c.size, c.replySize, c.size);
    EXPECT_EQ(decide({request, {kPeer, 40000}, kLocal, kLocal}),
              (Decision{RequestKind::kSize, Verdict::kAnswer}));
    EXPECT_EQ(reply_.size(), c.replySize);
    EXPECT_EQ(probe::parseSizeReply(bytesOf(reply_)),
              (probe::SizeReply{c.size, c.replySize, c.size}));
    EXPECT_EQ(route_.to, (Endpoint{kPeer, 40000}));
    EXPECT_EQ(route_.from, kLocal);
    EXPECT_EQ(route_.fromPort, 5060);
  }
  EXPECT_EQ(handler_.counters().answeredSize, cases.size());
}

const IpAddress kAlternate = IpAddress::fromIpv4(0xc0000209);  // 192.0.2.9

// 192.0.2.1 and 192.0.2.9, each on 5060 and 5062.
responder::EndpointPlan fourEndpoints() {
  using probe::AddressRole;
  using probe::PortRole;
  return {{{AddressRole::kPrimary, kLocal}, {AddressRole::kAlternate, kAlternate}},
          {{PortRole::kMain, 5060}, {PortRole::kAlternate, 5062}}};
}

// Each answer from the endpoint asked for, each only to the request's
// source, none larger than the request, each listing all four endpoints.
TEST_F(Handler, AnswersABehaviourRequestFromTheEndpointItAsksFor) {
  using probe::NatAsk;
  DatagramHandler handler(responder::RateLimits{}, 42, {}, fourEndpoints());
  struct Case {
    IpAddress local;
    std::uint16_t localPort;
    NatAsk ask;
    const char* reached;
    Endpoint from;
  };
  const std::vector<Case> cases = {
      {kLocal, 5060, NatAsk::kReached, "primary-main", {kLocal, 5060}},
      {kLocal, 5060, NatAsk::kOtherPort, "primary-main", {kLocal, 5062}},
      {kLocal, 5060, NatAsk::kOtherAddress, "primary-main", {kAlternate, 5060}},
      {kLocal, 5060, NatAsk::kOtherAddressAndPort, "primary-main", {kAlternate, 5062}},
      {kAlternate, 5062, NatAsk::kReached, "alternate-alternate", {kAlternate, 5062}},
      {kAlternate, 5062, NatAsk::kOtherPort, "alternate-alternate", {kAlternate, 5060}},
      {kAlternate, 5062, NatAsk::kOtherAddress, "alternate-alternate", {kLocal, 5062}},
      {kAlternate, 5060, NatAsk::kOtherAddressAndPort, "alternate-main", {kLocal, 5062}},
      {kLocal, 5062, NatAsk::kOtherAddress, "primary-alternate", {kAlternate, 5062}},
  };
  const Endpoint source{kPeer, 40000};
  probe::ServerEndpoints allFour;
  for (const auto& [role, endpoint] :
       {std::pair{probe::EndpointRole{probe::AddressRole::kPrimary, probe::PortRole::kMain},
                  Endpoint{kLocal, 5060}},
        {{probe::AddressRole::kPrimary, probe::PortRole::kAlternate}, {kLocal, 5062}},
        {{probe::AddressRole::kAlternate, probe::PortRole::kMain}, {kAlternate, 5060}},
        {{probe::AddressRole::kAlternate, probe::PortRole::kAlternate}, {kAlternate, 5062}}}) {
    allFour.add(role, endpoint);
  }
  for (const Case& c : cases) {
    const std::string request = natRequest(c.ask, 0xabc);
    EXPECT_EQ(decideBy(handler, {request, source, c.local, c.local, c.localPort}),
              (Decision{RequestKind::kNat, Verdict::kAnswer}));
    EXPECT_LE(reply_.size(), request.size());
    EXPECT_EQ(route_.to, source) << "only to the source";
    EXPECT_EQ((Endpoint{route_.from, route_.fromPort}), c.from) << c.reached;
    const std::optional<probe::NatAnswer> answer = probe::parseNatAnswer(bytesOf(reply_));
    ASSERT_TRUE(answer) << reply_;
    EXPECT_EQ(answer->outcome, probe::NatOutcome::kSent);
    EXPECT_EQ(answer->source, source);
    EXPECT_EQ(answer->request, (probe::NatRequest{c.ask, 0xabc}));
    EXPECT_NE(reply_.find("reached " + std::string(c.reached) + "\r\n"), std::string::npos);
    EXPECT_EQ(answer->endpoints.find(answer->sender()), c.from);
    EXPECT_EQ(answer->endpoints, allFour);
  }
  EXPECT_EQ(handler.counters().answeredNat, cases.size());
}

// Without the asked endpoint the answer says so, from the one reached: the
// check then reports "not measured", not "filtered".
TEST_F(Handler, SaysWhenTheAskedEndpointIsAbsent) {
  using probe::AddressRole;
  using probe::NatAsk;
  using probe::PortRole;
  const responder::EndpointPlan portsOnly{{},
                                          {{PortRole::kMain, 5060}, {PortRole::kAlternate, 5062}}};
  struct Case {
    const char* name;
    responder::EndpointPlan plan;
    NatAsk ask;
    probe::NatOutcome outcome;
    Endpoint from;
    std::size_t listed;
  };
  const std::vector<Case> cases = {
      {"one endpoint, the other port",
       {},
       NatAsk::kOtherPort,
       probe::NatOutcome::kAbsent,
       {kLocal, 5060},
       1},
      {"one endpoint, the other address",
       {},
       NatAsk::kOtherAddress,
       probe::NatOutcome::kAbsent,
       {kLocal, 5060},
       1},
      {"one endpoint, itself", {}, NatAsk::kReached, probe::NatOutcome::kSent, {kLocal, 5060}, 1},
      {"two ports, the other address",
       portsOnly,
       NatAsk::kOtherAddressAndPort,
       probe::NatOutcome::kAbsent,
       {kLocal, 5060},
       2},
      {"two ports, the other port",
       portsOnly,
       NatAsk::kOtherPort,
       probe::NatOutcome::kSent,
       {kLocal, 5062},
       2},
  };
  for (const Case& c : cases) {
    DatagramHandler handler(responder::RateLimits{}, 42, {}, c.plan);
    EXPECT_EQ(decideBy(handler, {natRequest(c.ask), {kPeer, 40000}, kLocal, kLocal}).verdict,
              Verdict::kAnswer)
        << c.name;
    const std::optional<probe::NatAnswer> answer = probe::parseNatAnswer(bytesOf(reply_));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->outcome, c.outcome) << c.name;
    EXPECT_EQ(answer->endpoints.size(), c.listed) << c.name;
    EXPECT_EQ((Endpoint{route_.from, route_.fromPort}), c.from) << c.name;
    EXPECT_EQ(route_.to, (Endpoint{kPeer, 40000})) << c.name;
  }
}

// A table of four, two a source.
TEST(HandlerPendingTable, AFullTableIgnoresAndCountsUntilAnAnswerLeaves) {
  DatagramHandler handler(responder::RateLimits{}, 42, PendingLimits{4, 2});
  const auto send = [&](std::uint32_t source, Instant now) {
    const std::string request = delayRequest(1, source);
    responder::Reply reply;
    const Decision decision = handler.handle(
        {bytesOf(request), {IpAddress::fromIpv4(source), 40000}, kLocal, kLocal}, now, reply);
    EXPECT_EQ(decision.verdict == Verdict::kAnswer, reply.size != 0);
    return decision.verdict;
  };
  const std::uint32_t a = 0xc6336401;
  const std::uint32_t b = 0xc6336402;
  const std::uint32_t c = 0xc6336403;
  EXPECT_EQ(send(a, kNow), Verdict::kAnswer);
  EXPECT_EQ(send(a, kNow), Verdict::kAnswer);
  EXPECT_EQ(send(a, kNow), Verdict::kTableFull);  // a's share
  EXPECT_EQ(send(b, kNow), Verdict::kAnswer);
  EXPECT_EQ(send(b, kNow), Verdict::kAnswer);
  EXPECT_EQ(send(c, kNow), Verdict::kTableFull);  // the whole table
  EXPECT_EQ(handler.counters().tableFull, 2u);
  EXPECT_EQ(handler.counters().pending, 4u);
  EXPECT_EQ(handler.counters().answeredDelayed, 4u);
  EXPECT_EQ(handler.pending().capacity(), 4u);

  const Instant later = kNow + std::chrono::seconds{1};
  ReplyRoute route;
  responder::Reply answer;
  ASSERT_TRUE(handler.takeDue(later, route, answer));
  EXPECT_EQ(send(c, later), Verdict::kAnswer);
}

}  // namespace

namespace {

// 2001:db8:SSSS:NNNN::HH, a source with a given /48 (S), /56 and /64 (N) and host.
IpAddress host6(std::uint16_t site, std::uint16_t net, std::uint8_t host) {
  return ipv6({0x20, 0x01, 0x0d, 0xb8, static_cast<std::uint8_t>(site >> 8),
               static_cast<std::uint8_t>(site), static_cast<std::uint8_t>(net >> 8),
               static_cast<std::uint8_t>(net)},
              host);
}

class PendingShares : public ::testing::Test {
 protected:
  // A delay request from source at now; 600 s, so that nothing leaves.
  Verdict ask(const IpAddress& source, Instant now) {
    const std::string request = delayRequest(600, ++nonce_);
    responder::Reply reply;
    const IpAddress local = source.isIpv4() ? kLocal : host6(1, 0, 1);
    const Verdict verdict =
        handler_.handle({bytesOf(request), {source, 40000}, local, local}, now, reply).verdict;
    const auto receipt = probe::parseDelayReceipt(bytesOf({reply.text.data(), reply.size}));
    places_ = receipt ? receipt->places : std::nullopt;
    return verdict;
  }

  DatagramHandler handler_{responder::RateLimits{}, 42};
  probe::DelayNonce nonce_ = 0;
  std::optional<std::uint32_t> places_;  // the last receipt's
};

// The hosts of one /64 are one source: one share of eight between them.
// Each receipt says the places the share has left after it.
TEST_F(PendingShares, TheHostsOfOneSlash64ShareOneShare) {
  int answered = 0;
  for (std::uint8_t host = 1; host <= 12; ++host) {
    const bool answer = ask(host6(7, 0x0101, host), kNow) == Verdict::kAnswer;
    answered += answer ? 1 : 0;
    if (answer) {
      EXPECT_EQ(places_, 8u - host) << int{host};
    }
  }
  EXPECT_EQ(answered, 8);
  EXPECT_EQ(handler_.counters().tableFull, 4u);
}

// 512 /64s of one /48, eight requests each, slowly enough for the rate
// limits: the /56s and the /48 have shares of their own (4 and 16 times a
// source's), so the site holds 128 of the 4096 places, and a source of
// another site still gets one.
TEST_F(PendingShares, OneSlash48CannotTakeTheTable) {
  Instant now = kNow;
  int answered = 0;
  for (int round = 0; round < 8; ++round) {
    for (std::uint16_t net = 0; net < 512; ++net) {
      // Across the /56s (the third byte from the /48) and within them.
      const auto subnet = static_cast<std::uint16_t>(((net % 256) << 8) | (net / 256));
      const Verdict verdict = ask(host6(7, subnet, 1), now);
      ASSERT_NE(verdict, Verdict::kLimited) << round << " " << net;
      answered += verdict == Verdict::kAnswer;
      now += milliseconds{10};
    }
  }
  EXPECT_EQ(answered, 128);
  EXPECT_EQ(handler_.pending().size(), 128u);
  EXPECT_EQ(ask(host6(8, 0, 1), now), Verdict::kAnswer);

  // Within one /56: 32.
  int inOneSlash56 = 0;
  for (std::uint16_t net = 0; net < 64; ++net) {
    now += milliseconds{10};
    inOneSlash56 += ask(host6(9, net, 1), now) == Verdict::kAnswer;
  }
  EXPECT_EQ(inOneSlash56, 32);
}

// An eighth of the table is kept for sources that hold nothing in it: when
// sources that hold some have filled the rest, they get no more, and a new
// one still gets a place.
TEST_F(PendingShares, PartOfTheTableIsKeptForNewSources) {
  Instant now = kNow;
  const auto source = [](std::uint32_t i) { return IpAddress::fromIpv4(0xc6120000 + i); };
  constexpr std::uint32_t kHolders = 4096 - 512;
  for (std::uint32_t i = 0; i < kHolders; ++i) {
    ASSERT_EQ(ask(source(i), now), Verdict::kAnswer) << i;
    now += milliseconds{1};
  }
  EXPECT_EQ(ask(source(0), now + std::chrono::seconds{1}), Verdict::kTableFull);
  EXPECT_EQ(ask(source(kHolders), now + std::chrono::seconds{1}), Verdict::kAnswer);
  EXPECT_EQ(ask(source(kHolders), now + std::chrono::seconds{1}), Verdict::kTableFull);
}

// 4096 delay requests from 512 forged sources over 4 s, their delays (20 s
// down to 16 s) chosen so that all fall due within one second: what leaves,
// receipts and answers together, stays within the overall limit (a burst of
// 1000 and 1000 a second), and every answer still leaves, late.
TEST(DelayedAnswers, LeaveWithinTheOverallLimit) {
  DatagramHandler handler(responder::RateLimits{}, 42);
  std::vector<Instant> sent;  // when each reply left
  for (std::uint32_t i = 0; i < 4096; ++i) {
    const Instant at = milliseconds{i * 4000 / 4096};
    const auto seconds = static_cast<unsigned>(20 - at / std::chrono::seconds{1});
    const std::string request = delayRequest(seconds, i);
    responder::Reply reply;
    const Decision decision = handler.handle(
        {bytesOf(request), {IpAddress::fromIpv4(0xc6120000 + i % 512), 40000}, kLocal, kLocal}, at,
        reply);
    if (decision.verdict == Verdict::kAnswer) sent.push_back(at);
  }
  const std::uint64_t asked = handler.counters().answeredDelayed;
  ASSERT_GT(asked, 3000u);
  // As the serving loop does: wait until nextDue, take what is due then.
  std::uint64_t answers = 0;
  ReplyRoute route;
  responder::Reply answer;
  for (std::uint64_t wakes = 0; handler.nextDue() && wakes < 100000; ++wakes) {
    const Instant at = *handler.nextDue();
    ASSERT_TRUE(handler.takeDue(at, route, answer)) << "woken for nothing";
    sent.push_back(at);
    ++answers;
    while (handler.takeDue(at, route, answer)) {
      sent.push_back(at);
      ++answers;
    }
  }
  EXPECT_EQ(answers, asked);
  EXPECT_GT(handler.counters().lateAnswers, 0u);
  std::sort(sent.begin(), sent.end());
  // In any second, at most the burst and a second's rate: 2000.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto windowEnd =
        std::upper_bound(sent.begin(), sent.end(), sent[i] + std::chrono::seconds{1} - Instant{1});
    ASSERT_LE(windowEnd - (sent.begin() + static_cast<std::ptrdiff_t>(i)), 2000)
        << "from " << sent[i].count() << " ns";
  }
}

}  // namespace

namespace {

// The media datagram that follows an INVITE's answer: only with an
// alternate port, only for an INVITE with a usable media port, to the
// request's source address at that port, within the rate limits.
TEST(HandlerMedia, OneDatagramPerInviteToTheSourceAtTheSdpPort) {
  using probe::PortRole;
  const responder::EndpointPlan alternate{{},
                                          {{PortRole::kMain, 5060}, {PortRole::kAlternate, 5062}}};
  const Endpoint behindNat{IpAddress::fromIpv4(0x0a000002), 40000};  // 10.0.0.2
  const Endpoint server{kLocal, 5060};
  struct Case {
    const char* name;
    responder::EndpointPlan plan;
    probe::AlgMethod method;
    std::uint16_t mediaPort;
    bool media;
  };
  const std::vector<Case> cases = {
      {"INVITE, alternate port served", alternate, probe::AlgMethod::kInvite, 40002, true},
      {"no alternate port", {}, probe::AlgMethod::kInvite, 40002, false},
      {"a REGISTER names no media", alternate, probe::AlgMethod::kRegister, 40002, false},
      {"a reflector's port", alternate, probe::AlgMethod::kInvite, 123, false},
  };
  for (const Case& c : cases) {
    DatagramHandler handler(responder::RateLimits{}, 42, {}, c.plan);
    const std::string request =
        probe::formatAlgMethodRequest(c.method, behindNat, server, 7, c.mediaPort).datagram;
    const Datagram datagram{bytesOf(request), {kPeer, 61000}, kLocal, kLocal, 0, 5060, false};
    responder::Reply reply;
    EXPECT_EQ(handler.handle(datagram, kNow, reply).verdict, Verdict::kAnswer) << c.name;
    EXPECT_EQ(reply.hasMedia, c.media) << c.name;
    const std::string answer(reply.text.data(), reply.size);
    EXPECT_EQ(answer.find("X-Media-From: 5062\r\n") != std::string::npos, c.media) << c.name;
    if (!c.media) continue;
    EXPECT_EQ(reply.mediaRoute.to, (Endpoint{kPeer, c.mediaPort})) << c.name;
    EXPECT_EQ(reply.mediaRoute.fromPort, 5062) << c.name;
    EXPECT_EQ(probe::parseMediaProbe(bytesOf({reply.media.data(), reply.media.size()})), 7u);
    // On the wire: the second datagram's IPv4 and UDP headers too.
    EXPECT_LE(reply.size + reply.media.size() + 28, request.size()) << c.name;
  }
}

// Each media datagram spends a token like an answer: a burst of INVITEs
// gets no more datagrams than the limits allow.
TEST(HandlerMedia, UnderTheSameRateLimits) {
  using probe::PortRole;
  DatagramHandler handler(responder::RateLimits{}, 42, {},
                          {{}, {{PortRole::kMain, 5060}, {PortRole::kAlternate, 5062}}});
  const std::string request =
      probe::formatAlgMethodRequest(probe::AlgMethod::kInvite, {kPeer, 40000}, {kLocal, 5060}, 7,
                                    40002)
          .datagram;
  const Datagram datagram{bytesOf(request), {kPeer, 40000}, kLocal, kLocal, 0, 5060, false};
  int sent = 0;
  for (int i = 0; i < 50; ++i) {
    responder::Reply reply;
    if (handler.handle(datagram, kNow, reply).verdict == Verdict::kAnswer) ++sent;
    if (reply.hasMedia) ++sent;
  }
  // The default burst of one source.
  EXPECT_EQ(sent, 20);
}

// The media port through the handler: what each of the session table's
// verdicts counts, and the echo's marking, the DSCP it came with and never
// its ECN bits.
class HandlerMediaPort : public ::testing::Test {
 protected:
  static responder::MediaLimits limits() {
    responder::MediaLimits limits;
    limits.sessions = 1;
    limits.totalRate = 1000;
    limits.totalBurst = 1000;
    return limits;
  }

  // What the handler decided and the reply's bytes and marking.
  struct Handled {
    Verdict verdict;
    std::vector<std::uint8_t> bytes;
    int trafficClass;
  };
  Handled send(DatagramHandler& handler, const std::vector<std::uint8_t>& payload,
               const Endpoint& from, Instant at, int trafficClass = -1) {
    Datagram datagram{payload, from, kLocal, kLocal, 0, 5004, false, true, trafficClass};
    responder::Reply reply;
    const Verdict verdict = handler.handle(datagram, at, reply).verdict;
    const auto* text = reinterpret_cast<const std::uint8_t*>(reply.text.data());
    return {verdict, {text, text + reply.size}, reply.trafficClass};
  }
  probe::MediaCookie cookieFor(DatagramHandler& handler, const Endpoint& from, Instant at) {
    probe::CookieRequestText request;
    probe::formatCookieRequest(9, request);
    const auto* text = reinterpret_cast<const std::uint8_t*>(request.data());
    const Handled answer = send(handler, {text, text + request.size()}, from, at);
    const auto parsed = probe::parseCookieAnswer(answer.bytes);
    EXPECT_TRUE(parsed) << "no cookie";
    return parsed ? parsed->cookie : probe::MediaCookie{};
  }
  static std::vector<std::uint8_t> packet(const probe::MediaCookie& cookie, std::uint16_t i) {
    probe::MediaPacketBytes bytes;
    probe::formatMediaPacket({{false, i, 160u * i, 0x5eed}, cookie, i}, bytes);
    return {bytes.begin(), bytes.end()};
  }
};

TEST_F(HandlerMediaPort, EachVerdictCountsWhereTheMetricsSayAndTheEchoKeepsTheDscpOnly) {
  DatagramHandler handler(responder::RateLimits{}, 42, {}, {}, limits());
  const Endpoint a{kPeer, 40000};
  const Endpoint aOtherPort{kPeer, 40002};
  const Endpoint b{IpAddress::fromIpv4(0xc6336408), 40000};
  const probe::MediaCookie cookie = cookieFor(handler, a, kNow);
  probe::MediaCookie forged = cookie;
  forged[12] ^= 1;
  const probe::MediaCookie otherPortCookie = cookieFor(handler, aOtherPort, kNow);
  const probe::MediaCookie bCookie = cookieFor(handler, b, kNow);
  ASSERT_EQ(handler.counters().mediaCookies, 3u);

  // EF with ECT(1): the echo says 46 and leaves marked 46 with ECN clear.
  const Handled echoed = send(handler, packet(cookie, 0), a, kNow, 46 << 2 | 1);
  ASSERT_EQ(echoed.verdict, Verdict::kAnswer);
  const auto echo = probe::parseMediaEcho(echoed.bytes);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->dscp, 46);
  EXPECT_EQ(echoed.trafficClass, 46 << 2);
  EXPECT_EQ(send(handler, packet(cookie, 1), a, kNow, 0x03).trafficClass, 0)
      << "CE alone: best effort, ECN clear";

  // While A's session lives, a cookie answer says for how long at most
  // another port of A, or B beyond the table of 1, finds no session: the
  // rest of its 60 s while it streams, its idle end once it went quiet.
  const auto busyFor = [&](const Endpoint& from, std::chrono::milliseconds after) {
    probe::CookieRequestText request;
    probe::formatCookieRequest(9, request);
    const auto* text = reinterpret_cast<const std::uint8_t*>(request.data());
    const auto answer = probe::parseCookieAnswer(
        send(handler, {text, text + request.size()}, from, kNow + after).bytes);
    EXPECT_TRUE(answer);
    return answer ? answer->busySeconds : std::nullopt;
  };
  using std::chrono::milliseconds;
  EXPECT_EQ(busyFor(aOtherPort, milliseconds{500}), 60u) << "streaming: 59.5 s of its 60 left";
  EXPECT_EQ(busyFor(b, milliseconds{500}), 60u) << "the table of 1 is full";
  EXPECT_EQ(busyFor(aOtherPort, milliseconds{3000}), 2u) << "quiet for 3 s: idle in 2";
  EXPECT_EQ(busyFor(b, milliseconds{3000}), 2u) << "the table of 1 frees as A goes idle";
  EXPECT_EQ(busyFor(a, milliseconds{3000}), std::nullopt) << "its own session";

  using Counter = std::uint64_t responder::Counters::*;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> payload;
    Endpoint from;
    Instant at;
    Verdict verdict;
    Counter counter;
  };
  const std::vector<Case> cases = {
      {"a forged cookie", packet(forged, 2), a, kNow, Verdict::kBadCookie,
       &responder::Counters::mediaBadCookie},
      {"another port of the source", packet(otherPortCookie, 0), aOtherPort, kNow,
       Verdict::kSessionBusy, &responder::Counters::mediaBusy},
      {"no place in a table of 1", packet(bCookie, 0), b, kNow, Verdict::kSessionsFull,
       &responder::Counters::mediaTableFull},
      {"after the session's 60 s", packet(cookie, 3), a, kNow + std::chrono::seconds{61},
       Verdict::kSessionOver, &responder::Counters::mediaOver},
  };
  for (const Case& c : cases) {
    const responder::Counters before = handler.counters();
    const Handled handled = send(handler, c.payload, c.from, c.at);
    EXPECT_EQ(handled.verdict, c.verdict) << c.what;
    EXPECT_TRUE(handled.bytes.empty()) << c.what;
    EXPECT_EQ(handler.counters().*c.counter, before.*c.counter + 1) << c.what;
    EXPECT_EQ(handler.counters().mediaEchoed, before.mediaEchoed) << c.what;
    EXPECT_EQ(handler.counters().ignored, before.ignored) << c.what << ": counted as ignored";
  }
}

TEST_F(HandlerMediaPort, WhatTheRatesHoldBackIsCountedApart) {
  struct Case {
    const char* what;
    std::uint32_t totalRate;
    std::uint64_t responder::Counters::*counter;
    std::uint64_t held;  // of the 20 packets sent at once
  };
  for (const Case& c : std::vector<Case>{
           {"a session's burst of 10", 1000, &responder::Counters::mediaLimited, 10},
           // The session's bucket first: of its 10, all but 3.
           {"all sessions' burst of 3", 3, &responder::Counters::mediaTotalLimited, 7}}) {
    responder::MediaLimits media = limits();
    media.totalRate = c.totalRate;
    media.totalBurst = c.totalRate;
    DatagramHandler handler(responder::RateLimits{}, 42, {}, {}, media);
    const Endpoint a{kPeer, 40000};
    const probe::MediaCookie cookie = cookieFor(handler, a, kNow);
    int echoed = 0;
    for (std::uint16_t i = 0; i < 20; ++i) {
      echoed += send(handler, packet(cookie, i), a, kNow).verdict == Verdict::kAnswer ? 1 : 0;
    }
    const auto burst = std::min<std::uint32_t>(10, c.totalRate);
    EXPECT_EQ(echoed, static_cast<int>(burst)) << c.what;
    EXPECT_EQ(handler.counters().*c.counter, c.held) << c.what;
    EXPECT_EQ(handler.counters().mediaEchoed, burst) << c.what;
  }
  // Cookie requests: a burst of 5 for one source.
  DatagramHandler handler(responder::RateLimits{}, 42, {}, {}, limits());
  probe::CookieRequestText request;
  probe::formatCookieRequest(9, request);
  const auto* text = reinterpret_cast<const std::uint8_t*>(request.data());
  for (int i = 0; i < 8; ++i) send(handler, {text, text + request.size()}, {kPeer, 40000}, kNow);
  EXPECT_EQ(handler.counters().mediaCookies, 5u);
  EXPECT_EQ(handler.counters().cookiesLimited, 3u);
}

}  // namespace

namespace {

using responder::RateLimits;

// What the limits request to handler from source says, or nullopt when it
// is not answered.
std::optional<probe::LimitDrops> limitsSaid(DatagramHandler& handler, const Endpoint& source,
                                            Instant at) {
  const std::string request = limitsRequest(0x77);
  responder::Reply reply;
  const Decision decision = handler.handle({bytesOf(request), source, kLocal, kLocal}, at, reply);
  EXPECT_LE(reply.size, request.size()) << "never larger than the request";
  if (decision.verdict != Verdict::kAnswer) return std::nullopt;
  EXPECT_EQ(decision.kind, RequestKind::kLimits);
  EXPECT_EQ(reply.route.to, source) << "only to its source";
  const auto answer =
      probe::parseLimitsAnswer(bytesOf(std::string_view(reply.text.data(), reply.size)));
  EXPECT_TRUE(answer);
  if (!answer) return std::nullopt;
  EXPECT_EQ(answer->nonce, 0x77u);
  return answer->drops;
}

Verdict sendTo(DatagramHandler& handler, const std::string& payload, const Endpoint& source,
               Instant at, bool mediaPort = false) {
  Datagram datagram{bytesOf(payload), source, kLocal, kLocal, 0, 5060, false, mediaPort};
  responder::Reply reply;
  return handler.handle(datagram, at, reply).verdict;
}

RateLimits perSource(std::uint32_t rate, std::uint32_t burst, std::uint32_t total = 1000,
                     std::size_t sources = 16384) {
  RateLimits limits;
  limits.perSourceRate = rate;
  limits.perSourceBurst = burst;
  limits.totalRate = total;
  limits.totalBurst = total;
  limits.sources = sources;
  return limits;
}

// A source over its bucket asks once the bucket has a token again: the
// drops are its own, not another source's, and each limit's apart.
TEST(HandlerLimits, EachLimitCountsWhatItDroppedFromTheSourceAlone) {
  DatagramHandler handler(perSource(1, 2), 42);
  const Endpoint a{kPeer, 40000};
  const Endpoint aOtherPort{kPeer, 40001};
  const Endpoint b{IpAddress::fromIpv4(0xc6336408), 40000};
  const std::string probe(probe::kProbe);
  for (int i = 0; i < 5; ++i) sendTo(handler, probe, a, kNow);
  for (int i = 0; i < 4; ++i) sendTo(handler, probe, b, kNow);
  EXPECT_EQ(handler.counters().limited, 5u);

  const Instant later = kNow + std::chrono::seconds{1};
  EXPECT_EQ(limitsSaid(handler, a, later), (probe::LimitDrops{3, 0, 0, 0, 0}));
  EXPECT_EQ(limitsSaid(handler, b, later), (probe::LimitDrops{2, 0, 0, 0, 0}));
  EXPECT_EQ(limitsSaid(handler, {IpAddress::fromIpv4(0xc6336409), 40000}, later),
            (probe::LimitDrops{}))
      << "a source never dropped";
  // The request is under the same limits: asked with the bucket empty, it
  // is dropped and counted too, and says nothing.
  EXPECT_EQ(limitsSaid(handler, b, later), std::nullopt);
  const Instant second = later + std::chrono::seconds{1};
  EXPECT_EQ(limitsSaid(handler, b, second), (probe::LimitDrops{3, 0, 0, 0, 0}));
  // Another port of the same address is the same source: a second check
  // behind one NAT learns what the first one lost.
  EXPECT_EQ(limitsSaid(handler, aOtherPort, second), (probe::LimitDrops{3, 0, 0, 0, 0}));
}

TEST(HandlerLimits, TheOverallBucketAndThePendingTableAreTold) {
  DatagramHandler handler(perSource(100, 100, 4), 42, responder::PendingLimits{64, 2});
  const Endpoint a{kPeer, 40000};
  for (int i = 0; i < 6; ++i) sendTo(handler, std::string(probe::kProbe), a, kNow);
  const Instant later = kNow + std::chrono::seconds{1};
  for (probe::DelayNonce i = 0; i < 3; ++i) sendTo(handler, delayRequest(600, i), a, later);
  EXPECT_EQ(limitsSaid(handler, a, later), (probe::LimitDrops{0, 2, 1, 0, 0}));
}

// The media port's limits are told on the main port: the cookie limits
// (burst 5) and the session table (a table of 1), but not a forged cookie,
// which is no limit.
TEST_F(HandlerMediaPort, ItsLimitsAreToldByTheLimitsRequest) {
  DatagramHandler handler(RateLimits{}, 42, {}, {}, limits());
  const Endpoint a{kPeer, 40000};
  const Endpoint b{IpAddress::fromIpv4(0xc6336408), 40000};
  const probe::MediaCookie cookie = cookieFor(handler, a, kNow);
  const probe::MediaCookie bCookie = cookieFor(handler, b, kNow);
  probe::CookieRequestText request;
  probe::formatCookieRequest(9, request);
  const auto* text = reinterpret_cast<const std::uint8_t*>(request.data());
  int limited = 0;
  for (int i = 0; i < 5; ++i) {
    limited += send(handler, {text, text + request.size()}, b, kNow).verdict == Verdict::kLimited;
  }
  EXPECT_EQ(limited, 1) << "b's burst of 5";
  EXPECT_EQ(send(handler, packet(cookie, 0), a, kNow).verdict, Verdict::kAnswer);
  EXPECT_EQ(send(handler, packet(bCookie, 0), b, kNow).verdict, Verdict::kSessionsFull);
  probe::MediaCookie forged = cookie;
  forged[12] ^= 1;
  EXPECT_EQ(send(handler, packet(forged, 1), b, kNow).verdict, Verdict::kBadCookie);
  EXPECT_EQ(limitsSaid(handler, a, kNow), (probe::LimitDrops{}));
  EXPECT_EQ(limitsSaid(handler, b, kNow + std::chrono::seconds{1}),
            (probe::LimitDrops{0, 0, 0, 1, 1}));
}

// Two half-minute counts: drops are told for at least 30 s and at most 60.
TEST(HandlerLimits, DropsAreToldForAMinuteAtMost) {
  DatagramHandler handler(perSource(1, 1), 42);
  const Endpoint a{kPeer, 40000};
  const std::string probe(probe::kProbe);
  const Instant half = std::chrono::seconds{30};
  const Instant start = 10 * half;
  sendTo(handler, probe, a, start);
  sendTo(handler, probe, a, start);  // dropped in the first half-minute
  sendTo(handler, probe, a, start + half + std::chrono::seconds{1});
  sendTo(handler, probe, a, start + half + std::chrono::seconds{1});  // and in the next
  EXPECT_EQ(limitsSaid(handler, a, start + half + std::chrono::seconds{5}),
            (probe::LimitDrops{2, 0, 0, 0, 0}));
  EXPECT_EQ(limitsSaid(handler, a, start + 2 * half + std::chrono::seconds{5}),
            (probe::LimitDrops{1, 0, 0, 0, 0}))
      << "the first half-minute's drop is over a minute old";
  EXPECT_EQ(limitsSaid(handler, a, start + 4 * half), (probe::LimitDrops{}));
}

// A flood of forged sources, every one dropped, grows nothing: the table
// keeps its size, and no source is told more drops than it had.
TEST(HandlerLimits, AFloodOfSourcesKeepsTheTableAndTellsNoSourceMore) {
  DatagramHandler handler(perSource(1, 1, 100000, 1024), 42);
  const Endpoint a{kPeer, 40000};
  const std::string probe(probe::kProbe);
  sendTo(handler, probe, a, kNow);
  sendTo(handler, probe, a, kNow);
  for (std::uint32_t i = 0; i < 50000; ++i) {
    const Endpoint forged{IpAddress::fromIpv4(0x0a000000 + i), 40000};
    sendTo(handler, probe, forged, kNow);
    sendTo(handler, probe, forged, kNow);
  }
  EXPECT_EQ(handler.limiter().sources().capacity(), 1024u);
  const std::optional<probe::LimitDrops> said =
      limitsSaid(handler, a, kNow + std::chrono::seconds{1});
  ASSERT_TRUE(said);
  EXPECT_LE(said->perSource, 1u);
  EXPECT_EQ(said->overall + said->pending + said->cookies + said->media, 0u);
}

}  // namespace
