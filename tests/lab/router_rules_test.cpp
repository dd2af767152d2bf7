// What each router rule for UDP to 5060 does to the window's own client
// behind the NAT, against the real responder.
#include <gtest/gtest.h>

#include <regex>

#include "lab_fixture.h"
#include "net/socket_error.h"
#include "net/udp_client.h"
#include "probe/probe.h"

namespace lab {
namespace {

struct Press {
  std::string reply;
  int errorCode = 0;  // the ESocketError the press ended with; 0 for none
};

// One press's worth of the client, as the window makes it: one probe, up to
// a second's wait.
Press pressInClient(const Lab& lab) {
  return lab.client().run([] {
    net::TIdUDPClient client(nullptr);
    client.Host = kServerHost;
    client.Port = kSipPort;
    try {
      client.send(std::string(probe::kProbe));
      return Press{client.receiveString(1000), 0};
    } catch (const net::ESocketError& error) {
      return Press{"", error.code()};
    }
  });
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
  const Press press = pressInClient(lab);
  EXPECT_TRUE(std::regex_match(press.reply, std::regex(GetParam().reply))) << press.reply;
  EXPECT_EQ(press.errorCode, GetParam().errorCode);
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
