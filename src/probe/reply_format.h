#pragma once
// The reply text: "OK " and the source endpoint the probe came from, with no
// line end, so the window shows one line a reply.
//   IPv4 (also IPv4 peers of an IPv6 socket): "OK 192.0.2.7:40312"
//   IPv6: "OK [2001:db8::7]:40312", the address in its canonical short form.

#include <array>
#include <cstddef>
#include <string_view>

#include "probe/ip_address.h"

namespace probe {

// "[" + eight groups of four hex digits with seven ":" + "]:" + five digits.
inline constexpr std::size_t kMaxEndpointText = 1 + 39 + 2 + 5;
inline constexpr std::size_t kMaxReplySize = 3 + kMaxEndpointText;
// The longest IPv4 reply, "OK 255.255.255.255:65535".
inline constexpr std::size_t kMaxIpv4ReplySize = 3 + 15 + 1 + 5;

using EndpointText = std::array<char, kMaxEndpointText>;
using ReplyText = std::array<char, kMaxReplySize>;

// Both return the number of characters written; nothing is zero-terminated.
std::size_t formatEndpoint(const Endpoint& endpoint, EndpointText& out);
std::size_t formatReply(const Endpoint& source, ReplyText& out);
// The endpoint's text in out, as a view.
std::string_view endpointText(const Endpoint& endpoint, EndpointText& out);
// The address alone, without brackets or port.
std::string_view addressText(const IpAddress& address, EndpointText& out);

// The shape formatEndpoint writes: a.b.c.d:port (no leading zeros, each part
// in range) or [IPv6 in lower-case hex]:port. For endpoints a peer reports.
bool isEndpointText(std::string_view text);

}  // namespace probe
