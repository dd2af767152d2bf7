#include "net/resolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "net/sockaddr.h"  // the resolver codes, from the system's headers
#include "net/socket.h"
#include "net/socket_error.h"
#include "rtl/system_message.h"

namespace {

struct IntegerCase {
  std::string text;
  std::optional<std::int64_t> value;
};

TEST(ResolveTest, ConvertIntegerTakesBlanksSignAndHexPrefixes) {
  const IntegerCase cases[] = {
      {"0", 0},
      {"255", 255},
      {"007", 7},
      {"   12", 12},
      {"+5", 5},
      {"-5", -5},
      {"-0", 0},
      {"$ff", 255},
      {"$FF", 255},
      {"x1f", 31},
      {"X1F", 31},
      {"0x7f", 127},
      {"0X7F", 127},
      {"-$10", -16},
      {"  +0x10", 16},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"$7FFFFFFF", INT32_MAX},
      // Not integers: nothing, no digit after a prefix, anything trailing,
      // blanks after the sign, other blanks, a second sign, beyond 32 bits.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"x", std::nullopt},
      {"12 ", std::nullopt},
      {"12a", std::nullopt},
      {"- 5", std::nullopt},
      {"\t5", std::nullopt},
      {"+-5", std::nullopt},
      {"0x-5", std::nullopt},
      {"$g", std::nullopt},
      {"1e2", std::nullopt},
      {"00x5", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$100000000", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(net::convertInteger(c.text), c.value);
  }
}

TEST(ResolveTest, LocalhostNameInAnyLetterCase) {
  for (const char* name : {"LOCALHOST", "localhost", "LocalHost", "lOCALHOSt"}) {
    EXPECT_TRUE(net::isLocalhostName(name)) << name;
  }
  for (const char* name : {"", "localhost.", " localhost", "localhost ", "localhos", "127.0.0.1",
                           "localhost.localdomain", "LOCALHOST\xC0"}) {
    EXPECT_FALSE(net::isLocalhostName(name)) << name;
  }
}

struct DottedCase {
  std::string host;
  std::optional<std::uint32_t> address;
};

TEST(ResolveTest, DottedAddressRule) {
  const DottedCase cases[] = {
      {"127.0.0.1", 0x7F000001},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFF},
      {"10.1.2.3", 0x0A010203},
      {"0x7f.0.0.1", 0x7F000001},
      {"$7F.$0.x0.0X1", 0x7F000001},
      {" 127. 0. 0. 1", 0x7F000001},
      {"+127.-0.0.001", 0x7F000001},
      // Left to the resolver: a fifth part, a trailing blank, too few parts,
      // empty parts, parts out of 0..255, anything not a number.
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"127.0.0.1 ", std::nullopt},
      {"127.1", std::nullopt},
      {"127.0.1", std::nullopt},
      {"1..2.3", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"-1.0.0.1", std::nullopt},
      {"1.2.3.$100", std::nullopt},
      {"localhost", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {"", std::nullopt},
  };
  for (const DottedCase& c : cases) {
    SCOPED_TRACE("\"" + c.host + "\"");
    EXPECT_EQ(net::parseDottedAddress(c.host), c.address);
  }
}

TEST(ResolveTest, LocalhostAndDottedFormsNeedNoLookup) {
  const net::SocketLayer layer;  // Windows resolves only with the layer started
  // The system resolver rejects each of these texts (checked: it does so
  // without asking a name server), so 127.0.0.1 can only come from our rules.
  for (const char* host : {"LOCALHOST", "LocalHost", " 127.0.0.1", "$7F.0.0.1", "+127.0.0.1"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(net::resolveHost(host), 0x7F000001u);
  }
}

TEST(ResolveTest, OtherTextsGoToTheSystemResolver) {
  const net::SocketLayer layer;
  // "127.1" fails the dotted rule; the resolver reads it as 127.0.0.1.
  EXPECT_EQ(net::resolveHost("127.1"), 0x7F000001u);
  // An empty label cannot be asked of a name server: a name that fails
  // locally, with no query leaving the machine.
  try {
    net::resolveHost("nonexistent..invalid");
    FAIL() << "resolved";
  } catch (const net::ESocketError& e) {
    EXPECT_EQ(e.code(), net::kWsaHostNotFound);
    EXPECT_EQ(e.message(), "Socket Error # 11001\r\nHost not found.");
  }
}

}  // namespace

namespace {

probe::IpAddress v6(std::initializer_list<std::uint8_t> tail) {
  std::array<std::uint8_t, 16> bytes{};
  std::copy(tail.begin(), tail.end(), bytes.end() - tail.size());
  return probe::IpAddress::fromIpv6(bytes);
}

// Either family, or one alone: which address a text gives, or that it gives
// none (the resolver's failure, whichever code a system picks for a text of
// the other family). None of these texts needs a name server.
TEST(ResolveTest, FamiliesAskedFor) {
  const net::SocketLayer layer;
  using probe::Family;
  struct Case {
    const char* host;
    std::optional<Family> family;
    std::optional<probe::IpAddress> address;  // empty: not resolved
  };
  const probe::IpAddress loopback4 = probe::IpAddress::fromIpv4(0x7F000001);
  const Case cases[] = {
      {"localhost", std::nullopt, loopback4},
      {"localhost", Family::kIpv4, loopback4},
      {"localhost", Family::kIpv6, v6({1})},
      {"$7F.0.0.1", std::nullopt, loopback4},  // the window's dotted rule
      {"::1", std::nullopt, v6({1})},
      {"::1", Family::kIpv6, v6({1})},
      {"::ffff:192.0.2.1", Family::kIpv6, v6({0xff, 0xff, 192, 0, 2, 1})},
      {"::1", Family::kIpv4, std::nullopt},
      {"192.0.2.1", Family::kIpv6, std::nullopt},
      {"$7F.0.0.1", Family::kIpv6, std::nullopt},  // no dotted rule for IPv6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.family == Family::kIpv6   ? " -6"
                                        : c.family == Family::kIpv4 ? " -4"
                                                                    : ""));
    try {
      const probe::IpAddress address = net::resolveAddress(c.host, c.family);
      ASSERT_TRUE(c.address) << "resolved";
      EXPECT_EQ(address, *c.address);
    } catch (const net::ESocketError& e) {
      EXPECT_FALSE(c.address) << e.message();
    }
  }
}

// The check prints the resolver's own words beside the number: the table's
// text for 11002-11004 is empty, the window's box being bare by design.
// Windows' words end with a space, which the check's line does not show.
TEST(ResolveTest, ResolverMessageIsTheResolversOwnWords) {
  struct Case {
    int code;
    int resolver;
  };
  const Case cases[] = {{net::kWsaHostNotFound, EAI_NONAME},
                        {net::kWsaTryAgain, EAI_AGAIN},
                        {net::kWsaNoRecovery, EAI_FAIL},
                        {net::kWsaNoData, EAI_NODATA}};
  for (const Case& c : cases) {
    const std::string message = net::resolverMessage(c.code);
    EXPECT_EQ(message, rtl::trimmedMessage(gai_strerror(c.resolver))) << c.code;
    ASSERT_FALSE(message.empty()) << c.code;
    EXPECT_NE(message.back(), ' ') << c.code;
  }
  // A system error the resolver passed on: that error's description.
  EXPECT_EQ(net::resolverMessage(net::kWsaEnetunreach), "Network is unreachable.");
}

}  // namespace
