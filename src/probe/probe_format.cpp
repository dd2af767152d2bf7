/*
 * Builds the "OK " reply around the formatted source endpoint and recognises the probe by exact
 * byte comparison. The reply carries no terminator or line end; callers send the returned length.
 */
#include "probe/probe_format.h"

#include <algorithm>

namespace probe {

std::size_t formatReply(const Endpoint& source, ReplyText& out) {
  out[0] = 'O';
  out[1] = 'K';
  out[2] = ' ';
  EndpointText text;
  const std::size_t size = formatEndpoint(source, text);
  for (std::size_t i = 0; i < size; ++i) out[3 + i] = text[i];
  return 3 + size;
}

std::optional<ProbeRequest> parseProbe(std::span<const std::uint8_t> payload) {
  if (payload.size() != kProbe.size() ||
      !std::equal(payload.begin(), payload.end(), kProbe.begin(),
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
    return std::nullopt;
  }
  return ProbeRequest{};
}

}  // namespace probe
