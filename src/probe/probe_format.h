#pragma once
// The probe, the one datagram the window sends, and its reply.
//
//   probe  "DARED PORT CHECK" CR LF, exactly these 18 bytes
//   reply  "OK " and the source endpoint the probe came from, with no line
//          end, so the window shows one line a reply:
//            IPv4 (also IPv4 peers of an IPv6 socket): "OK 192.0.2.7:40312"
//            IPv6: "OK [2001:db8::7]:40312", the address in its canonical
//            short form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "probe/endpoint_text.h"

namespace probe {

inline constexpr std::string_view kProbe = "DARED PORT CHECK\r\n";
static_assert(kProbe.size() == 18);

inline constexpr std::size_t kMaxReplySize = 3 + kMaxEndpointText;
// The longest IPv4 reply, "OK 255.255.255.255:65535".
inline constexpr std::size_t kMaxIpv4ReplySize = 3 + 15 + 1 + 5;

// The probe carries nothing but itself.
struct ProbeRequest {
  friend bool operator==(const ProbeRequest&, const ProbeRequest&) = default;
};

using ReplyText = std::array<char, kMaxReplySize>;

// The number of characters written; nothing is zero-terminated.
std::size_t formatReply(const Endpoint& source, ReplyText& out);

// Exactly the probe's 18 bytes: no prefix, suffix, padding or case change.
std::optional<ProbeRequest> parseProbe(std::span<const std::uint8_t> payload);

}  // namespace probe
