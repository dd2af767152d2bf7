#pragma once
// Host text to address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "probe/ip_address.h"

namespace net {

// Integer conversion of one part of a dotted address: leading spaces, an
// optional sign, decimal or hexadecimal after "$", "x", "X", "0x" or "0X";
// nothing else may follow. nullopt when the text is no integer of 32 bits.
std::optional<std::int64_t> convertInteger(std::string_view text);

// "LOCALHOST" in any letter case.
bool isLocalhostName(std::string_view host);

// The first three "."-separated parts and the whole rest after the third "."
// each converting to 0..255: that address (host byte order). Otherwise nullopt.
std::optional<std::uint32_t> parseDottedAddress(std::string_view host);

// LOCALHOST, then a dotted address, then the system resolver. Throws
// ESocketError with the resolver's code.
std::uint32_t resolveHost(const std::string& host);

// The same rules for either family. IPv4 alone: resolveHost. IPv6 alone:
// LOCALHOST is ::1, everything else goes to the system resolver (an IPv6
// text, or a name's IPv6 address). No family: the IPv4 rules, and for a name
// its IPv4 address where it has one, else its IPv6 one.
probe::IpAddress resolveAddress(const std::string& host, std::optional<probe::Family> family);

// The system resolver's own words (gai_strerror's, trimmed) for a code
// resolveAddress threw; for a code the resolver passed on from the system,
// that code's description.
std::string resolverMessage(int code);

}  // namespace net
