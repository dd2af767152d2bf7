#pragma once
// The one text form of an address and an endpoint, as the replies carry it
// and every program prints it:
//   IPv4 (also the mapped IPv6 form): "192.0.2.7:40312"
//   IPv6: "[2001:db8::7]:40312", the address in its canonical short form.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "probe/ip_address.h"

namespace probe {

// "[" + eight groups of four hex digits with seven ":" + "]:" + five digits.
inline constexpr std::size_t kMaxEndpointText = 1 + 39 + 2 + 5;

using EndpointText = std::array<char, kMaxEndpointText>;

// The number of characters written; nothing is zero-terminated.
std::size_t formatEndpoint(const Endpoint& endpoint, EndpointText& out);
// The endpoint's text in out, as a view.
std::string_view endpointText(const Endpoint& endpoint, EndpointText& out);
// The address alone, without brackets or port.
std::string_view addressText(const IpAddress& address, EndpointText& out);

// The same as strings, where an allocation does not matter.
std::string toText(const Endpoint& endpoint);
std::string toText(const IpAddress& address);

// The shape formatEndpoint writes: a.b.c.d:port (no leading zeros, each part
// in range) or [IPv6 in lower-case hex]:port. For endpoints a peer reports.
bool isEndpointText(std::string_view text);

// The endpoint of a text in exactly the form formatEndpoint writes (the
// canonical short IPv6 form, IPv4 for a mapped address); nullopt for any
// other spelling. For endpoints a peer reports that a program then sends to.
std::optional<Endpoint> parseEndpoint(std::string_view text);

}  // namespace probe
