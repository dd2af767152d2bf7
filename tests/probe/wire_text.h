#pragma once
// Endpoints and datagrams for the format tests, without a socket header, so
// the tests build for every platform.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "probe/ip_address.h"

namespace probetest {

inline probe::Endpoint ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                            std::uint16_t port) {
  return {probe::IpAddress::fromIpv4((std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) |
                                     (std::uint32_t{c} << 8) | d),
          port};
}

// Every byte 0xff but the last: the longest IPv6 text there is.
inline probe::Endpoint longestIpv6(std::uint16_t port) {
  std::array<std::uint8_t, 16> bytes;
  bytes.fill(0xff);
  return {probe::IpAddress::fromIpv6(bytes), port};
}

// 2001:db8::<last>
inline probe::Endpoint documentationIpv6(std::uint8_t last, std::uint16_t port) {
  std::array<std::uint8_t, 16> bytes{0x20, 0x01, 0x0d, 0xb8};
  bytes[15] = last;
  return {probe::IpAddress::fromIpv6(bytes), port};
}

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// text with the first `from` replaced by `to`; the test fails when there is none.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << from << "\" in the text";
    return text;
  }
  return text.replace(at, from.size(), to);
}

// replaced, then cut or padded with "." back to the request's size: the
// padding absorbs the difference, so only the edit is wrong.
inline std::string editedKeepingSize(const std::string& request, std::string_view from,
                                     std::string_view to) {
  std::string text = replaced(request, from, to);
  if (text.size() > request.size()) text.resize(request.size());
  while (text.size() < request.size()) text.push_back('.');
  return text;
}

// text with every `from` replaced by `to`, as a helper rewriting an address does.
inline std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

}  // namespace probetest
