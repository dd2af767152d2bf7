#pragma once
// The one datagram the responder answers.

#include <cstdint>
#include <span>
#include <string_view>

namespace probe {

inline constexpr std::string_view kProbe = "DARED PORT CHECK\r\n";
static_assert(kProbe.size() == 18);

// Exactly the probe's 18 bytes: no prefix, suffix, padding or case change.
bool isProbe(std::span<const std::uint8_t> payload);

}  // namespace probe
