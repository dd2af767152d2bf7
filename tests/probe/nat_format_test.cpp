/*
 * Checks the NAT test exchange. A fixed-size request names one of four asks and a token. The
 * answer is a block of CR LF lines giving the token, the ask, whether a datagram was sent or the
 * asked endpoint is absent, the requester's source, the role reached, and the responder's
 * endpoints in role order. askedRole maps the reached role and the ask to the role asked for, and
 * ServerEndpoints keeps one endpoint per role. Consistency rules tie these together: the formatter
 * throws and the parser refuses when the outcome, the reached role or the sender disagrees with
 * the list.
 */
#include "probe/nat_format.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "wire_text.h"

namespace {

using probe::AddressRole;
using probe::EndpointRole;
using probe::NatAnswer;
using probe::NatAsk;
using probe::NatOutcome;
using probe::NatRequest;
using probe::PortRole;
using namespace probetest;

// The four roles, each an address role with a port role; the order they are listed in here is the
// order the endpoint list keeps.
constexpr EndpointRole kPrimaryMain{AddressRole::kPrimary, PortRole::kMain};
constexpr EndpointRole kPrimaryAlternate{AddressRole::kPrimary, PortRole::kAlternate};
constexpr EndpointRole kAlternateMain{AddressRole::kAlternate, PortRole::kMain};
constexpr EndpointRole kAlternateAlternate{AddressRole::kAlternate, PortRole::kAlternate};

std::string requestText(const NatRequest& request) {
  probe::NatRequestText out;
  probe::formatNatRequest(request, out);
  return std::string(out.data(), out.size());
}

std::string answerText(const NatAnswer& answer) {
  probe::NatAnswerText out;
  return std::string(out.data(), probe::formatNatAnswer(answer, out));
}

// A responder on 192.0.2.2 and 192.0.2.3, ports 5060 and 5062.
probe::ServerEndpoints fourIpv4() {
  probe::ServerEndpoints endpoints;
  // Added out of order: the list keeps the roles' order.
  endpoints.add(kAlternateAlternate, ipv4(192, 0, 2, 3, 5062));
  endpoints.add(kPrimaryMain, ipv4(192, 0, 2, 2, 5060));
  endpoints.add(kAlternateMain, ipv4(192, 0, 2, 3, 5060));
  endpoints.add(kPrimaryAlternate, ipv4(192, 0, 2, 2, 5062));
  return endpoints;
}

// A list with only primary-main, the smallest list the answers here use.
probe::ServerEndpoints one(const probe::Endpoint& endpoint) {
  probe::ServerEndpoints endpoints;
  endpoints.add(kPrimaryMain, endpoint);
  return endpoints;
}

// Every role with the longest IPv6 text there is, as many as fit the list.
probe::ServerEndpoints longestList() {
  probe::ServerEndpoints endpoints;
  // Four roles, each with the longest IPv6 text, make the largest answer in these tests.
  for (const EndpointRole role :
       {kPrimaryMain, kPrimaryAlternate, kAlternateMain, kAlternateAlternate}) {
    endpoints.add(role, longestIpv6(65535));
  }
  return endpoints;
}

TEST(NatTest, AskedRoleFromEachRoleReached) {
  struct Case {
    EndpointRole reached;
    NatAsk ask;
    EndpointRole asked;
  };
  // Other-port flips the port role, other-address flips the address role, and other-address-port
  // flips both; so from alternate-alternate, other-address gives primary-alternate.
  const std::vector<Case> cases = {
      {kPrimaryMain, NatAsk::kReached, kPrimaryMain},
      {kPrimaryMain, NatAsk::kOtherPort, kPrimaryAlternate},
      {kPrimaryMain, NatAsk::kOtherAddress, kAlternateMain},
      {kPrimaryMain, NatAsk::kOtherAddressAndPort, kAlternateAlternate},
      {kAlternateAlternate, NatAsk::kReached, kAlternateAlternate},
      {kAlternateAlternate, NatAsk::kOtherPort, kAlternateMain},
      {kAlternateAlternate, NatAsk::kOtherAddress, kPrimaryAlternate},
      {kAlternateAlternate, NatAsk::kOtherAddressAndPort, kPrimaryMain},
      {kPrimaryAlternate, NatAsk::kOtherAddressAndPort, kAlternateMain},
      {kAlternateMain, NatAsk::kOtherPort, kAlternateAlternate},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probe::askedRole(c.reached, c.ask), c.asked) << static_cast<int>(c.ask);
  }
}

TEST(NatTest, EndpointListKeepsRoleOrderAndEachRoleOnce) {
  probe::ServerEndpoints endpoints = fourIpv4();
  ASSERT_EQ(endpoints.size(), 4u);
  std::vector<EndpointRole> roles;
  for (const probe::ServerEndpoint& item : endpoints.all()) roles.push_back(item.role);
  EXPECT_EQ(roles,
            (std::vector{kPrimaryMain, kPrimaryAlternate, kAlternateMain, kAlternateAlternate}));
  // A second add for a role returns false and keeps the first endpoint, as the find below shows.
  EXPECT_FALSE(endpoints.add(kPrimaryMain, ipv4(192, 0, 2, 9, 1))) << "a role twice";
  EXPECT_EQ(endpoints.find(kPrimaryMain), ipv4(192, 0, 2, 2, 5060));
  EXPECT_EQ(endpoints.find(kAlternateMain), ipv4(192, 0, 2, 3, 5060));
  // find on a role that was never added is empty.
  EXPECT_FALSE(one(ipv4(192, 0, 2, 2, 5060)).find(kPrimaryAlternate));
}

TEST(NatTest, RequestLayoutIsTheLineThenDots) {
  const std::string request = requestText({NatAsk::kOtherAddressAndPort, 0xfedcba9876543210ULL});
  const std::string line = "DARED NAT other-address-port fedcba9876543210\r\n";
  // The ask is spelled other-address-port on the wire, then the token, CR LF and dot padding to
  // the fixed size.
  EXPECT_EQ(request, line + std::string(probe::kNatRequestSize - line.size(), '.'));
}

TEST(NatTest, RequestsRoundTrip) {
  for (const NatAsk ask : {NatAsk::kReached, NatAsk::kOtherPort, NatAsk::kOtherAddress,
                           NatAsk::kOtherAddressAndPort}) {
    // Zero, alternating bytes and all ones cover both ends of the token and its leading zeros.
    for (const probe::NatToken token : {0ULL, 0x00ff00ff00ff00ffULL, ~0ULL}) {
      const std::string request = requestText({ask, token});
      EXPECT_EQ(request.size(), probe::kNatRequestSize);
      EXPECT_EQ(probe::parseNatRequest(bytesOf(request)), (NatRequest{ask, token})) << request;
    }
  }
}

TEST(NatTest, AnswersRoundTripAndAreNeverLargerThanTheRequest) {
  struct Case {
    const char* name;
    NatAnswer answer;
    const char* text;  // nullptr: not spelled out
    EndpointRole sender;
  };
  // The sender depends on the outcome. With sent it is the asked role, so other-address-port from
  // primary-main gives alternate-alternate. With absent, the second case gives the reached role,
  // primary-main.
  const std::vector<Case> cases = {
      {"four endpoints, from the other address and port",
       {{NatAsk::kOtherAddressAndPort, 0x0123456789abcdefULL},
        NatOutcome::kSent,
        ipv4(198, 51, 100, 7, 40312),
        kPrimaryMain,
        fourIpv4()},
       "NAT 0123456789abcdef other-address-port sent\r\n"
       "source 198.51.100.7:40312\r\n"
       "reached primary-main\r\n"
       "endpoint primary-main 192.0.2.2:5060\r\n"
       "endpoint primary-alternate 192.0.2.2:5062\r\n"
       "endpoint alternate-main 192.0.2.3:5060\r\n"
       "endpoint alternate-alternate 192.0.2.3:5062\r\n",
       kAlternateAlternate},
      {"one endpoint, the other port absent",
       {{NatAsk::kOtherPort, 1},
        NatOutcome::kAbsent,
        documentationIpv6(7, 5060),
        kPrimaryMain,
        one(documentationIpv6(2, 5060))},
       "NAT 0000000000000001 other-port absent\r\n"
       "source [2001:db8::7]:5060\r\n"
       "reached primary-main\r\n"
       "endpoint primary-main [2001:db8::2]:5060\r\n",
       kPrimaryMain},
      {"reached the alternate, from the same",
       {{NatAsk::kReached, 2},
        NatOutcome::kSent,
        ipv4(198, 51, 100, 7, 1),
        kAlternateMain,
        fourIpv4()},
       nullptr,
       kAlternateMain},
      {"the longest there is",
       {{NatAsk::kOtherAddressAndPort, ~0ULL},
        NatOutcome::kSent,
        longestIpv6(65535),
        kAlternateAlternate,
        longestList()},
       nullptr,
       kPrimaryMain},
  };
  for (const Case& c : cases) {
    const std::string answer = answerText(c.answer);
    if (c.text != nullptr) {
      EXPECT_EQ(answer, c.text) << c.name;
    }
    // Both bounds hold even for the longest list, so the answer fits kMaxNatAnswerSize and the
    // request's size.
    EXPECT_LE(answer.size(), probe::kMaxNatAnswerSize) << c.name;
    EXPECT_LE(answer.size(), probe::kNatRequestSize) << c.name;
    const std::optional<NatAnswer> parsed = probe::parseNatAnswer(bytesOf(answer));
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(*parsed, c.answer) << c.name;
    // The text has no sender line, so sender() must come from the parsed ask, outcome and reached
    // role.
    EXPECT_EQ(parsed->sender(), c.sender) << c.name;
  }
}

TEST(NatTest, InconsistentAnswersAreNotMade) {
  // Each answer breaks one consistency rule, which the formatter enforces by throwing
  // invalid_argument instead of writing text the parser would refuse.
  const std::vector<NatAnswer> answers = {
      // Sent from an endpoint that is not listed.
      {{NatAsk::kOtherAddress, 1},
       NatOutcome::kSent,
       ipv4(198, 51, 100, 7, 1),
       kPrimaryMain,
       one(ipv4(192, 0, 2, 2, 5060))},
      // Absent, though it is listed.
      {{NatAsk::kOtherPort, 1},
       NatOutcome::kAbsent,
       ipv4(198, 51, 100, 7, 1),
       kPrimaryMain,
       fourIpv4()},
      // Reached an endpoint that is not listed.
      {{NatAsk::kReached, 1},
       NatOutcome::kSent,
       ipv4(198, 51, 100, 7, 1),
       kAlternateMain,
       one(ipv4(192, 0, 2, 2, 5060))},
  };
  for (const NatAnswer& answer : answers) {
    probe::NatAnswerText out;
    EXPECT_THROW(probe::formatNatAnswer(answer, out), std::invalid_argument);
  }
}

TEST(NatTest, RequestRejections) {
  const std::string request = requestText({NatAsk::kOtherPort, 0x0123456789abcdefULL});
  const auto edited = [&](std::string_view from, std::string_view to) {
    return editedKeepingSize(request, from, to);
  };
  struct Case {
    const char* name;
    std::string datagram;
  };
  // Each edit changes one thing in a valid request. Length has its own cases, and "the line alone"
  // shows the dot padding is required.
  const std::vector<Case> cases = {
      {"unknown ask", edited("other-port", "other-side")},
      {"ask in upper case", edited("other-port", "OTHER-PORT")},
      {"no ask", edited("other-port ", "")},
      {"two blanks", edited("other-port ", "other-port  ")},
      {"nonce upper case", edited("0123456789abcdef", "0123456789ABCDEF")},
      {"nonce one digit short", edited("0123456789abcdef", "0123456789abcde")},
      {"nonce one digit long", edited("0123456789abcdef", "0123456789abcdef0")},
      {"lower-case keyword", edited("DARED NAT", "dared nat")},
      {"LF alone", edited("abcdef\r\n", "abcdef\n")},
      {"padding not dots", edited("\r\n.", "\r\n ")},
      {"a zero byte in the padding", edited("\r\n.", std::string("\r\n\0", 3))},
      {"one byte short", request.substr(0, request.size() - 1)},
      {"one byte long", request + "."},
      {"the line alone", request.substr(0, request.find('\n') + 1)},
      {"the probe", "DARED PORT CHECK\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(probe::parseNatRequest(bytesOf(c.datagram))) << c.name;
  }
}

TEST(NatTest, AnswerRejections) {
  const NatAnswer good{{NatAsk::kOtherPort, 0x0123456789abcdefULL},
                       NatOutcome::kSent,
                       ipv4(198, 51, 100, 7, 40312),
                       kPrimaryMain,
                       fourIpv4()};
  const std::string answer = answerText(good);
  // The base answer must parse, so each refusal below comes from its edit alone.
  ASSERT_TRUE(probe::parseNatAnswer(bytesOf(answer)));
  // The last endpoint line, used to add a duplicate and to move primary-main behind it.
  const std::string lastLine = "endpoint alternate-alternate 192.0.2.3:5062\r\n";
  struct Case {
    const char* name;
    std::string datagram;
  };
  // Each case spoils one rule of a valid answer: exact keywords and lower-case hex, CR LF on every
  // line including the last, the source as canonical endpoint text, roles that are known, listed
  // once and in order, and an outcome that matches the list.
  const std::vector<Case> cases = {
      {"keyword in lower case", replaced(answer, "NAT ", "nat ")},
      {"the request's keyword", replaced(answer, "NAT ", "DARED NAT ")},
      {"token short", replaced(answer, "abcdef ", "abcde ")},
      {"unknown ask", replaced(answer, "other-port sent", "other-side sent")},
      {"unknown outcome", replaced(answer, " sent\r\n", " lost\r\n")},
      {"LF alone", replaced(answer, "sent\r\n", "sent\n")},
      {"no source line", replaced(answer, "source 198.51.100.7:40312\r\n", "")},
      {"source not an endpoint", replaced(answer, "198.51.100.7:40312", "198.51.100.7")},
      {"source with a leading zero", replaced(answer, "198.51.100.7:", "198.51.100.07:")},
      {"source keyword glued", replaced(answer, "source ", "source")},
      {"reached unknown", replaced(answer, "reached primary-main", "reached primary-media")},
      {"reached not listed", replaced(answer, "endpoint primary-main 192.0.2.2:5060\r\n", "")},
      {"asked not listed, yet sent",
       replaced(answer, "endpoint primary-alternate 192.0.2.2:5062\r\n", "")},
      {"absent, yet listed", replaced(answer, " sent\r\n", " absent\r\n")},
      {"an endpoint twice", answer + lastLine},
      {"endpoints out of order",
       replaced(replaced(answer, "endpoint primary-main 192.0.2.2:5060\r\n", ""), lastLine,
                lastLine + "endpoint primary-main 192.0.2.2:5060\r\n")},
      {"an endpoint without its address",
       replaced(answer, "alternate-alternate 192.0.2.3:5062", "alternate-alternate")},
      {"an endpoint's role unknown",
       replaced(answer, "alternate-alternate 192.0.2.3:5062", "second-alternate 192.0.2.3:5062")},
      {"an endpoint in IPv6 not canonical",
       replaced(answer, "192.0.2.3:5062", "[2001:db8:0:0::3]:5062")},
      {"a line after the endpoints", answer + "extra\r\n"},
      {"a trailing empty line", answer + "\r\n"},
      {"no CR LF at the end", answer.substr(0, answer.size() - 2)},
      {"padded past the longest", answer + std::string(probe::kMaxNatAnswerSize, '.')},
      {"the request", requestText(good.request)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(probe::parseNatAnswer(bytesOf(c.datagram))) << c.name;
  }
}

}  // namespace
