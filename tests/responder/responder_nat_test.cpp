// The NAT behaviour and size requests, against the built responder on
// loopback: with --alternate 127.0.0.2 it serves four endpoints.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "probe/nat_format.h"
#include "probe/size_format.h"
#include "responder_process.h"
#include "support/udp_peer.h"

namespace {

using namespace std::chrono_literals;
using namespace responder_test;
using probe::AddressRole;
using probe::EndpointRole;
using probe::NatAsk;
using probe::PortRole;
using testsupport::UdpPeer;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string natRequest(NatAsk ask, probe::NatToken token) {
  probe::NatRequestText text;
  probe::formatNatRequest({ask, token}, text);
  return std::string(text.data(), text.size());
}

std::string sizeRequest(std::size_t size, std::size_t replySize, probe::SizeToken token) {
  probe::SizeText text;
  return std::string(text.data(), probe::formatSizeRequest({size, replySize, token}, text));
}

// The "alternate port N" of the start line; 0 without one.
std::uint16_t alternatePortOf(const ResponderProcess& responder) {
  std::smatch match;
  const std::regex port("alternate port ([0-9]+)");
  return std::regex_search(responder.err(), match, port)
             ? static_cast<std::uint16_t>(std::stoi(match[1]))
             : 0;
}

probe::Endpoint loopback(std::uint32_t address, std::uint16_t port) {
  return {probe::IpAddress::fromIpv4(address), port};
}

// Sixteen requests, each of the four asks to each of the four endpoints:
// every answer comes from the endpoint asked for, to the one socket that
// asked, never larger than the request, with the source seen and the four
// endpoints; a bystander on the same address gets nothing.
TEST(ResponderNat, EachAnswerComesFromTheAskedEndpointOnlyToTheAsker) {
  ResponderProcess responder(
      {"--listen", "127.0.0.1", "-p", "0", "--alternate", "127.0.0.2", "--alternate-port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  const std::uint16_t main = responder.port();
  const std::uint16_t alternate = alternatePortOf(responder);
  ASSERT_NE(alternate, 0) << responder.err();
  const std::vector<std::pair<EndpointRole, probe::Endpoint>> endpoints = {
      {{AddressRole::kPrimary, PortRole::kMain}, loopback(testsupport::kLoopback, main)},
      {{AddressRole::kPrimary, PortRole::kAlternate}, loopback(testsupport::kLoopback, alternate)},
      {{AddressRole::kAlternate, PortRole::kMain}, loopback(testsupport::kLoopback2, main)},
      {{AddressRole::kAlternate, PortRole::kAlternate},
       loopback(testsupport::kLoopback2, alternate)},
  };
  probe::ServerEndpoints all;
  for (const auto& [role, endpoint] : endpoints) all.add(role, endpoint);

  UdpPeer client;
  UdpPeer bystander;
  probe::NatToken token = 0;
  for (const auto& [reached, to] : endpoints) {
    for (const NatAsk ask : {NatAsk::kReached, NatAsk::kOtherPort, NatAsk::kOtherAddress,
                             NatAsk::kOtherAddressAndPort}) {
      const std::string request = natRequest(ask, ++token);
      client.sendTo(to, request);
      const auto reply = client.receive(kReplyWait);
      ASSERT_TRUE(reply) << "token " << token;
      EXPECT_LE(reply->text.size(), request.size());
      const std::optional<probe::NatAnswer> answer = probe::parseNatAnswer(bytesOf(reply->text));
      ASSERT_TRUE(answer) << reply->text;
      EXPECT_EQ(answer->request, (probe::NatRequest{ask, token}));
      EXPECT_EQ(answer->outcome, probe::NatOutcome::kSent);
      EXPECT_EQ(answer->source, client.endpoint());
      EXPECT_EQ(answer->reached, reached);
      EXPECT_EQ(answer->endpoints, all);
      EXPECT_EQ(reply->from, all.find(probe::askedRole(reached, ask))) << reply->text;
      EXPECT_FALSE(client.receive(0ms)) << "more than one answer";
    }
  }
  EXPECT_FALSE(bystander.receive(0ms)) << "an answer to someone who did not ask";
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 0, ignored 0, limited 0, answered-nat 16");
}

// Without an alternate address, the answer to "from the other address" says
// there is none, from the endpoint reached.
TEST(ResponderNat, SaysWhenThereIsNoOtherEndpoint) {
  ResponderProcess responder({"--listen", "127.0.0.1", "-p", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  for (const NatAsk ask : {NatAsk::kOtherPort, NatAsk::kOtherAddress}) {
    ASSERT_TRUE(client.send("127.0.0.1", responder.port(), natRequest(ask, 7)));
    const auto reply = client.receive(kReplyWait);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->from, loopback(testsupport::kLoopback, responder.port()));
    const std::optional<probe::NatAnswer> answer = probe::parseNatAnswer(bytesOf(reply->text));
    ASSERT_TRUE(answer) << reply->text;
    EXPECT_EQ(answer->outcome, probe::NatOutcome::kAbsent);
    EXPECT_EQ(answer->endpoints.size(), 1u);
  }
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 0, ignored 0, limited 0, answered-nat 2");
}

// From another endpoint or not, an answer spends from the source's bucket:
// a burst of three, then nothing, whichever endpoint was asked.
TEST(ResponderNat, AnswersFromOtherEndpointsAreRateLimited) {
  ResponderProcess responder({"--listen", "127.0.0.1", "-p", "0", "--alternate", "127.0.0.2",
                              "--alternate-port", "0", "--rate", "1", "--burst", "3"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  for (probe::NatToken token = 0; token < 6; ++token) {
    const NatAsk ask = token % 2 == 0 ? NatAsk::kOtherAddress : NatAsk::kOtherAddressAndPort;
    ASSERT_TRUE(client.send("127.0.0.1", responder.port(), natRequest(ask, token)));
  }
  int answers = 0;
  while (client.receive(answers < 3 ? kReplyWait : 300ms)) ++answers;
  EXPECT_EQ(answers, 3);
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 0, ignored 0, limited 3, answered-nat 3");
}

TEST(ResponderSize, RepliesAtTheSizeAskedForUpTo8000Bytes) {
  ResponderProcess responder({"--listen", "127.0.0.1", "-p", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  struct Case {
    std::size_t size;
    std::size_t replySize;
  };
  const std::vector<Case> cases = {
      {576, 64}, {1500, 1500}, {4000, 4000}, {8000, 1200}, {8000, 8000}};
  for (const Case& c : cases) {
    ASSERT_TRUE(
        client.send("127.0.0.1", responder.port(), sizeRequest(c.size, c.replySize, c.size)));
    const auto reply = client.receive(kReplyWait);
    ASSERT_TRUE(reply) << c.size;
    EXPECT_EQ(reply->from, loopback(testsupport::kLoopback, responder.port()));
    EXPECT_EQ(reply->text.size(), c.replySize);
    EXPECT_EQ(probe::parseSizeReply(bytesOf(reply->text)),
              (probe::SizeReply{c.size, c.replySize, c.size}));
  }
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 0, ignored 0, limited 0, answered-size 5");
}

// One byte past the largest request: the receive buffer keeps 8000 of them,
// which read as a whole size request, yet the datagram is not answered.
TEST(ResponderSize, ADatagramCutByTheReceiveBufferIsNotAnswered) {
  ResponderProcess responder({"--listen", "127.0.0.1", "-p", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  const std::string request = sizeRequest(probe::kMaxSizeRequest, 64, 1);
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), request + "."));
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), kProbe));
  const auto reply = client.receive(kReplyWait);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->text.starts_with("OK ")) << "the cut request was answered";
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 1, ignored 1, limited 0");
}

}  // namespace
