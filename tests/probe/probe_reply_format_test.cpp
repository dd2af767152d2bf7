#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe/probe_format.h"

namespace {

using probe::Endpoint;
using probe::IpAddress;

Endpoint endpointOf(const char* address, std::uint16_t port) {
  std::array<std::uint8_t, 16> bytes{};
  in_addr v4{};
  if (inet_pton(AF_INET, address, &v4) == 1) return {IpAddress::fromIpv4(ntohl(v4.s_addr)), port};
  EXPECT_EQ(inet_pton(AF_INET6, address, bytes.data()), 1) << address;
  return {IpAddress::fromIpv6(bytes), port};
}

std::string replyTo(const Endpoint& source) {
  probe::ReplyText text;
  const std::size_t size = probe::formatReply(source, text);
  return std::string(text.data(), size);
}

TEST(ReplyFormat, SourceEndpointAfterOkWithNoLineEnd) {
  struct Case {
    const char* address;
    std::uint16_t port;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", 40000, "OK 127.0.0.1:40000"},
      {"192.0.2.7", 1024, "OK 192.0.2.7:1024"},
      {"0.0.0.0", 0, "OK 0.0.0.0:0"},
      {"10.200.3.45", 9, "OK 10.200.3.45:9"},
      {"255.255.255.255", 65535, "OK 255.255.255.255:65535"},
      // An IPv4 peer of an IPv6 socket shows as plain IPv4.
      {"::ffff:198.51.100.9", 5060, "OK 198.51.100.9:5060"},
      {"::1", 40000, "OK [::1]:40000"},
      {"::", 1, "OK [::]:1"},
      {"2001:db8::1", 65535, "OK [2001:db8::1]:65535"},
      {"2001:0db8:0000:0000:0000:0000:0000:0000", 2, "OK [2001:db8::]:2"},
      {"2001:db8:0:1:1:1:1:1", 3, "OK [2001:db8:0:1:1:1:1:1]:3"},  // one zero group stays
      {"2001:db8:0:0:1:0:0:1", 4, "OK [2001:db8::1:0:0:1]:4"},     // first of equal runs
      {"1:0:0:2:0:0:0:3", 5, "OK [1:0:0:2::3]:5"},                 // the longest run
      {"fe80::a00:27ff:fe4e:66a1", 6, "OK [fe80::a00:27ff:fe4e:66a1]:6"},
      {"ABCD:EF01:2345:6789:ABCD:EF01:2345:6789", 7,
       "OK [abcd:ef01:2345:6789:abcd:ef01:2345:6789]:7"},
      // Not an IPv4-mapped address: the translated prefix ::ffff:0:0/96.
      {"::ffff:0:102:304", 8, "OK [::ffff:0:102:304]:8"},
  };
  for (const Case& c : cases) EXPECT_EQ(replyTo(endpointOf(c.address, c.port)), c.reply);
}

// The reply is never more than twice the probe: in its payload for IPv4, and
// on the wire (with the 40-byte IPv6 and 8-byte UDP headers) for IPv6, whose
// longest text does not fit twice 18 bytes.
TEST(ReplyFormat, LongestRepliesStayWithinTwiceTheProbe) {
  const std::size_t ipv4 = replyTo(endpointOf("255.255.255.255", 65535)).size();
  const std::size_t ipv6 =
      replyTo(endpointOf("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535)).size();
  EXPECT_EQ(ipv4, probe::kMaxIpv4ReplySize);
  EXPECT_EQ(ipv6, probe::kMaxReplySize);
  EXPECT_LE(ipv4, 2 * probe::kProbe.size());
  constexpr std::size_t kIpv6UdpHeaders = 40 + 8;
  EXPECT_LE(ipv6 + kIpv6UdpHeaders, 2 * (probe::kProbe.size() + kIpv6UdpHeaders));
}

}  // namespace
