// What each router rule for UDP to 5060 does to the window's own client
// behind the NAT, against the real responder.
#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "lab_fixture.h"
#include "net/socket_error.h"
#include "net/udp_client.h"
#include "probe/probe_format.h"

namespace lab {
namespace {

struct Press {
  std::string reply;
  int errorCode = 0;  // the ESocketError the press ended with; 0 for none
};

// Two presses of the window's client, which keeps one socket for all of
// them: each sends one probe and waits up to a second. What the first left
// behind on the socket must not change what the second shows.
std::vector<Press> twoPressesInClient(const Lab& lab) {
  net::TIdUDPClient client(nullptr);
  client.Host = kServerHost;
  client.Port = kSipPort;
  constexpr int kPresses = 2;
  std::vector<Press> presses;
  presses.reserve(kPresses);
  for (int i = 0; i < kPresses; ++i) {
    presses.push_back(lab.client().run([&client] {
      try {
        client.send(std::string(probe::kProbe));
        return Press{client.receiveString(1000), 0};
      } catch (const net::ESocketError& error) {
        return Press{"", error.code()};
      }
    }));
  }
  return presses;
}

struct RuleCase {
  const char* name;
  Udp5060 rule;
  const char* reply;  // a pattern for the whole reply
  int errorCode;
};

class RouterRuleTest : public LabTest, public testing::WithParamInterface<RuleCase> {};

TEST_P(RouterRuleTest, ThePressShows) {
  const Lab lab({.udp5060 = GetParam().rule});
  const auto responder = startResponder(lab);
  for (const Press& press : twoPressesInClient(lab)) {
    EXPECT_TRUE(std::regex_match(press.reply, std::regex(GetParam().reply))) << press.reply;
    EXPECT_EQ(press.errorCode, GetParam().errorCode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lab, RouterRuleTest,
    testing::Values(
        // The server sees the router's outside address, not the client's.
        RuleCase{"Forwarded", Udp5060::kForward, R"(OK 192\.0\.2\.1:[0-9]+)", 0},
        RuleCase{"Dropped", Udp5060::kDrop, "", 0},
        RuleCase{"PortUnreachable", Udp5060::kRejectPortUnreachable, "", net::kWsaEconnreset},
        // Only a refusal by the port fails a press; an unreachable host is as
        // good as no reply.
        RuleCase{"HostUnreachable", Udp5060::kRejectHostUnreachable, "", 0}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lab
