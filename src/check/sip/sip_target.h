#pragma once
// --sip TARGET as a phone takes it: a SIP domain, a host with a port, or a
// SIP URI (sip:host[:port][;transport=udp|tcp|tls], sips:domain).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "probe/ip_address.h"
#include "probe/sip_options_format.h"

namespace check {

struct SipTarget {
  std::string host;  // a name in lower case, or an address's text without brackets
  std::optional<probe::IpAddress> address;  // the host is an address literal
  std::optional<std::uint16_t> port;
  bool secure = false;  // sips: TLS only
  std::optional<probe::SipTransport> transport;
  friend bool operator==(const SipTarget&, const SipTarget&) = default;
};

// nullopt for anything a phone would not take: an empty or malformed host,
// a port out of range, an unknown transport, sips with UDP, headers (?).
std::optional<SipTarget> parseSipTarget(std::string_view text);

// An address in the tree's text form (IPv4 dotted without leading zeros,
// IPv6 in its short lower-case form), with or without brackets.
std::optional<probe::IpAddress> parseAddressLiteral(std::string_view text);

// The URI the request goes to: "sip:host" or "sips:host", an IPv6 host in
// brackets, the port when the target gave one.
std::string requestUriOf(const SipTarget& target);

}  // namespace check
