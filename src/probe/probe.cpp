/*
 * Matches a payload against the probe's 18 bytes, comparing each byte with the character's
 * unsigned value.
 */
#include "probe/probe.h"

#include <algorithm>

namespace probe {

bool isProbe(std::span<const std::uint8_t> payload) {
  return payload.size() == kProbe.size() &&
         std::equal(payload.begin(), payload.end(), kProbe.begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

}  // namespace probe
