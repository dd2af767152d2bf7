#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "probe/probe_format.h"
#include "wire_text.h"

namespace {

using probe::isEndpointText;
using namespace probetest;

TEST(EndpointText, WhatFormatEndpointWritesIsEndpointText) {
  const std::vector<probe::Endpoint> endpoints = {
      ipv4(0, 0, 0, 0, 0),         ipv4(192, 0, 2, 1, 5060), ipv4(255, 255, 255, 255, 65535),
      documentationIpv6(1, 40000), longestIpv6(65535),
  };
  for (const probe::Endpoint& endpoint : endpoints) {
    probe::EndpointText buffer;
    const std::string_view text = probe::endpointText(endpoint, buffer);
    EXPECT_TRUE(isEndpointText(text)) << text;
  }
}

TEST(EndpointText, AnythingElseIsNot) {
  const std::vector<std::string> texts = {
      "",
      "192.0.2.1",                // no port
      "192.0.2.1:",               // empty port
      "192.0.2.1:65536",          // port out of range
      "192.0.2.1:05060",          // leading zero in the port
      "192.0.2.01:5060",          // leading zero in an octet
      "192.0.2.256:5060",         // octet out of range
      "192.0.2:5060",             // three octets
      "192.0.2.1.1:5060",         // five
      " 192.0.2.1:5060",          // blank before
      "192.0.2.1:5060 ",          // blank after
      "host.example:5060",        // a name
      "2001:db8::1:5060",         // IPv6 without brackets
      "[2001:DB8::1]:5060",       // upper-case hex
      "[2001:db8::1]",            // no port
      "[]:5060",                  // empty
      "[1]:5060",                 // no colon inside
      "[2001:db8::1:5060",        // no closing bracket
      "[1:2:3:4:5:6:7:8:9]:1",    // nine groups
      "[2001:db8::1%eth0]:5060",  // zone
  };
  for (const std::string& text : texts) EXPECT_FALSE(isEndpointText(text)) << text;
}

}  // namespace

namespace {

using namespace probetest;

TEST(EndpointText, ParseTakesBackWhatFormatEndpointWrites) {
  std::array<std::uint8_t, 16> leadingZeros{};
  leadingZeros[15] = 1;
  std::array<std::uint8_t, 16> middleRun{0x20, 0x01, 0x0d, 0xb8, 0, 1};
  middleRun[14] = 0xab;
  const std::vector<probe::Endpoint> endpoints = {
      ipv4(0, 0, 0, 0, 0),
      ipv4(192, 0, 2, 1, 5060),
      ipv4(255, 255, 255, 255, 65535),
      documentationIpv6(1, 40000),
      longestIpv6(65535),
      {probe::IpAddress::fromIpv6(leadingZeros), 1},  // [::1]
      {probe::IpAddress::fromIpv6({}), 5060},         // [::]
      {probe::IpAddress::fromIpv6(middleRun), 7},
  };
  for (const probe::Endpoint& endpoint : endpoints) {
    probe::EndpointText buffer;
    const std::string_view text = probe::endpointText(endpoint, buffer);
    EXPECT_EQ(probe::parseEndpoint(text), endpoint) << text;
  }
}

TEST(EndpointText, ParseTakesOnlyTheOneSpelling) {
  const std::vector<std::string> texts = {
      "",
      "192.0.2.1",
      "192.0.2.01:5060",
      "192.0.2.1:05060",
      "192.0.2.1:65536",
      "[2001:DB8::1]:5060",           // upper case
      "[2001:0db8::1]:5060",          // a leading zero in a group
      "[2001:db8:0:0:0:0:0:1]:5060",  // zeros not shortened
      "[2001:db8::0:1]:5060",         // not the longest run shortened
      "[2001:db8:0::1]:5060",         // a run cut in two
      "[2001:db8::1::2]:5060",        // two runs
      "[1:2:3:4:5:6:7::]:5060",       // "::" for a single zero group
      "[1:2:3:4:5:6:7:8:9]:5060",     // nine groups
      "[1:2:3:4:5:6:7]:5060",         // seven
      "[1:2:3:4:5:6:7:]:5060",        // a trailing ":"
      "[:1:2:3:4:5:6:7]:5060",        // a leading ":"
      "[12345::1]:5060",              // five digits in a group
      "[::ffff:c000:201]:5060",       // a mapped address: written as IPv4
      "[::ffff:192.0.2.1]:5060",      // dotted inside
      "[2001:db8::1%eth0]:5060",      // a zone
  };
  for (const std::string& text : texts) EXPECT_FALSE(probe::parseEndpoint(text)) << text;
}

}  // namespace
