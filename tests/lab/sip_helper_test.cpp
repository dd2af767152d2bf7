// The kernel's SIP helper on the router: a SIP request from the private side
// arrives with the router's outside address in Via, From and Contact, and the
// answer comes back with the private one; without the helper nothing changes.
#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <variant>

#include "lab_fixture.h"
#include "probe/endpoint_text.h"
#include "support/udp_peer.h"

namespace lab {
namespace {

constexpr std::uint16_t kClientSipPort = 5070;

// A SIP phone's request and the answer to it; the phone's address and port
// stand in for {self}, in exactly the headers a SIP helper rewrites (Call-ID
// has none).
constexpr std::string_view kOptions =
    "OPTIONS sip:lab@192.0.2.2 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP {self};branch=z9hG4bKlab1\r\n"
    "From: <sip:phone@{self}>;tag=1\r\n"
    "To: <sip:lab@192.0.2.2>\r\n"
    "Call-ID: lab-call-1\r\n"
    "CSeq: 1 OPTIONS\r\n"
    "Contact: <sip:phone@{self}>\r\n"
    "Content-Length: 0\r\n"
    "\r\n";
constexpr std::string_view kOk =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP {self};branch=z9hG4bKlab1\r\n"
    "From: <sip:phone@{self}>;tag=1\r\n"
    "To: <sip:lab@192.0.2.2>;tag=2\r\n"
    "Call-ID: lab-call-1\r\n"
    "CSeq: 1 OPTIONS\r\n"
    "Contact: <sip:phone@{self}>\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

std::string withSelf(std::string_view message, const std::string& self) {
  std::string text(message);
  for (auto at = text.find("{self}"); at != std::string::npos; at = text.find("{self}", at)) {
    text.replace(at, 6, self);
  }
  return text;
}

struct HelperCase {
  const char* name;
  bool sipHelper;
};

class SipHelperTest : public LabTest, public testing::WithParamInterface<HelperCase> {};

TEST_P(SipHelperTest, RequestAndAnswer) {
  const bool rewritten = GetParam().sipHelper;
  const Lab lab({.sipHelper = GetParam().sipHelper});
  auto server = lab.server().run(
      [] { return std::make_unique<testsupport::UdpPeer>(kServerAddress, kSipPort); });
  auto phone = lab.client().run(
      [] { return std::make_unique<testsupport::UdpPeer>(kClientAddress, kClientSipPort); });
  const std::string privateSelf = probe::toText(phone->endpoint());

  phone->sendTo(kServer, withSelf(kOptions, privateSelf));
  const testsupport::Datagram request = server->receiveOne();
  const auto from = request.from;
  const std::string seen = probe::toText(from);
  ASSERT_EQ(from.address.ipv4(), kRouterOutside);
  EXPECT_EQ(request.text, withSelf(kOptions, rewritten ? seen : privateSelf));

  // The server answers the address it saw, as a SIP server does.
  server->sendTo(request.from, withSelf(kOk, seen));
  EXPECT_EQ(phone->receiveOne().text, withSelf(kOk, rewritten ? privateSelf : seen));
}

INSTANTIATE_TEST_SUITE_P(Lab, SipHelperTest,
                         testing::Values(HelperCase{"HelperOn", true},
                                         HelperCase{"HelperOff", false}),
                         [](const testing::TestParamInfo<HelperCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lab
