#pragma once
// Host text to IPv4 address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace net
