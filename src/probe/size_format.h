#pragma once
// The size request, for finding how large a datagram gets through each way,
// and whether fragments do.
//
// The check sends a request padded to N bytes that asks for a reply of M
// bytes, M <= N; the reply says how many bytes of the request arrived and is
// padded to exactly M. The responder sends it without the don't-fragment
// bit, so a reply larger than the path's MTU arrives in fragments, or not at
// all where fragments are dropped.
//
//   request  "DARED SIZE <N> <M> <token>" CR LF, then '.' up to N bytes
//   reply    "SIZE <arrived> <token>" CR LF, then '.' up to M bytes
//
// N, M and the count arrived are decimal without leading zeros; <token> is
// 16 lower-case hex digits, random for each request.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace probe {

// 576: the datagram every IPv4 host takes in, the smallest size worth
// asking about. 8000: well past the 1500 of Ethernet, still one read of the
// responder's buffers.
inline constexpr std::size_t kMinSizeRequest = 576;
inline constexpr std::size_t kMaxSizeRequest = 8000;
// Room for the reply's line ("SIZE 8000 " and the token, 28 bytes) and then
// some padding.
inline constexpr std::size_t kMinSizeReply = 64;
inline constexpr std::size_t kMaxSizeReplyLine = 5 + 4 + 1 + 16 + 2;
inline constexpr std::size_t kMaxSizeRequestLine = 11 + 4 + 1 + 4 + 1 + 16 + 2;
static_assert(kMaxSizeReplyLine <= kMinSizeReply && kMaxSizeRequestLine <= kMinSizeRequest);

using SizeToken = std::uint64_t;

struct SizeRequest {
  std::size_t size = kMinSizeRequest;     // N: the request's own size
  std::size_t replySize = kMinSizeReply;  // M: the reply's size asked for
  SizeToken token = 0;
  friend bool operator==(const SizeRequest&, const SizeRequest&) = default;
};

struct SizeReply {
  std::size_t arrived = 0;  // the request's size as the responder read it
  std::size_t size = 0;     // the reply's own size
  SizeToken token = 0;
  friend bool operator==(const SizeReply&, const SizeReply&) = default;
};

// Whether a request of these sizes may be sent and answered: N in
// [kMinSizeRequest, kMaxSizeRequest], M in [kMinSizeReply, N].
bool isValidSizeRequest(std::size_t size, std::size_t replySize);

// One buffer for every size; request.size bytes of it are written (the
// return value). Throws std::out_of_range for sizes isValidSizeRequest
// refuses.
using SizeText = std::array<char, kMaxSizeRequest>;
std::size_t formatSizeRequest(const SizeRequest& request, SizeText& out);
// The reply to request: request.replySize bytes saying that request.size
// bytes arrived. Throws std::out_of_range as formatSizeRequest does.
std::size_t formatSizeReply(const SizeRequest& request, SizeText& out);

// Strict: nullopt for anything but the exact shapes above. The request is
// taken only at exactly the N it names, with M within the bounds; the reply
// only with a count arrived within the request's bounds and a size from
// kMinSizeReply up to that count.
std::optional<SizeRequest> parseSizeRequest(std::span<const std::uint8_t> datagram);
std::optional<SizeReply> parseSizeReply(std::span<const std::uint8_t> datagram);

}  // namespace probe
