#pragma once
// The limits request, for telling the responder's own limits from loss.
//
// The check asks after a part where answers were missing; the responder
// says how many requests from the check's source each of its limits dropped
// in the last minute (30 to 60 seconds back: two half-minute counts). Other
// checks behind the same address share the source and its counts, which is
// the point: no pattern of answers shows a limit that others spent.
//
//   request  "DARED LIMITS <nonce>" CR LF, then '.' up to kLimitsRequestSize
//   answer   "LIMITS <nonce> <source> <overall> <pending> <cookies> <media>"
//
// The nonce is 16 lower-case hex digits, random for each request; each count
// is decimal up to kMaxLimitsCount (a larger one is written as that): the
// per-source buckets, the overall bucket, the table of delayed answers, the
// media port's cookie limits, and its session table and echo rates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace probe {

inline constexpr std::size_t kLimitsRequestSize = 96;
inline constexpr std::uint32_t kMaxLimitsCount = 99999;
inline constexpr std::size_t kLimitCounts = 5;
inline constexpr std::size_t kMaxLimitsAnswerSize = 7 + 16 + kLimitCounts * (1 + 5);
static_assert(kMaxLimitsAnswerSize <= kLimitsRequestSize);

using LimitsNonce = std::uint64_t;

struct LimitsRequest {
  LimitsNonce nonce = 0;
  friend bool operator==(const LimitsRequest&, const LimitsRequest&) = default;
};

// Requests from the source each limit dropped, by the order on the wire.
struct LimitDrops {
  std::uint32_t perSource = 0;
  std::uint32_t overall = 0;
  std::uint32_t pending = 0;
  std::uint32_t cookies = 0;
  std::uint32_t media = 0;
  friend bool operator==(const LimitDrops&, const LimitDrops&) = default;
};

struct LimitsAnswer {
  LimitsNonce nonce = 0;
  LimitDrops drops;
  friend bool operator==(const LimitsAnswer&, const LimitsAnswer&) = default;
};

using LimitsRequestText = std::array<char, kLimitsRequestSize>;
using LimitsAnswerText = std::array<char, kMaxLimitsAnswerSize>;

void formatLimitsRequest(const LimitsRequest& request, LimitsRequestText& out);
std::size_t formatLimitsAnswer(const LimitsAnswer& answer, LimitsAnswerText& out);

// Strict: nullopt for anything but the exact shapes above (the request at
// exactly kLimitsRequestSize bytes).
std::optional<LimitsRequest> parseLimitsRequest(std::span<const std::uint8_t> datagram);
std::optional<LimitsAnswer> parseLimitsAnswer(std::span<const std::uint8_t> datagram);

}  // namespace probe
