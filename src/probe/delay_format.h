#pragma once
// The delayed answer, for finding how long a NAT keeps an idle mapping.
//
// The check asks for an answer after D seconds; the responder sends a
// receipt at once (the request got through) and the answer after D seconds
// (the mapping still held, if it arrives). Receipt and answer together are
// never larger than the request, which is padded for that: in payload, and
// on the wire, where the second datagram brings headers of its own.
//
//   request  "DARED DELAY <D> <nonce>" CR LF, then '.' up to kDelayRequestSize
//   receipt  "WAIT <D> <nonce>"
//   answer   "LATE <D> <nonce> <source address:port as the probe reply shows it>"
//
// D is decimal without leading zeros, kMinDelaySeconds to kMaxDelaySeconds;
// the nonce is 16 lower-case hex digits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "probe/ip_address.h"
#include "probe/probe_format.h"

namespace probe {

inline constexpr unsigned kMinDelaySeconds = 1;
inline constexpr unsigned kMaxDelaySeconds = 600;
inline constexpr std::size_t kDelayRequestSize = 160;
inline constexpr std::size_t kMaxDelayReceiptSize = 5 + 3 + 1 + 16;
inline constexpr std::size_t kMaxDelayAnswerSize = 5 + 3 + 1 + 16 + 1 + kMaxEndpointText;
// 48: the IPv6 and UDP headers of the one datagram more that goes out.
static_assert(kMaxDelayReceiptSize + kMaxDelayAnswerSize + 48 <= kDelayRequestSize);

using DelayNonce = std::uint64_t;

struct DelayRequest {
  unsigned seconds = 0;
  DelayNonce nonce = 0;
  friend bool operator==(const DelayRequest&, const DelayRequest&) = default;
};

struct DelayAnswer {
  DelayRequest request;
  std::string_view source;  // points into the datagram
};

using DelayRequestText = std::array<char, kDelayRequestSize>;
using DelayReceiptText = std::array<char, kMaxDelayReceiptSize>;
using DelayAnswerText = std::array<char, kMaxDelayAnswerSize>;

// Throws std::out_of_range for a D outside the bounds.
void formatDelayRequest(const DelayRequest& request, DelayRequestText& out);
std::size_t formatDelayReceipt(const DelayRequest& request, DelayReceiptText& out);
std::size_t formatDelayAnswer(const DelayRequest& request, const Endpoint& source,
                              DelayAnswerText& out);

// Strict: nullopt for anything but the exact shape above, with D in bounds
// (and, for the request, exactly kDelayRequestSize bytes of padding).
std::optional<DelayRequest> parseDelayRequest(std::span<const std::uint8_t> datagram);
std::optional<DelayRequest> parseDelayReceipt(std::span<const std::uint8_t> datagram);
std::optional<DelayAnswer> parseDelayAnswer(std::span<const std::uint8_t> datagram);

}  // namespace probe
