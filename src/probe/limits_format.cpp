/*
 * Formats and strictly parses the limits request, padded with '.' to kLimitsRequestSize, and the
 * answer of a nonce and five counts. The kCounts table of member pointers drives both
 * formatLimitsAnswer and parseLimitsAnswer, so the field order on the wire is set in one place.
 */
#include "probe/limits_format.h"

#include <algorithm>
#include <string_view>

#include "probe/text_reader.h"
#include "probe/text_writer.h"

namespace probe {

namespace {

constexpr std::string_view kRequestPrefix = "DARED LIMITS ";
constexpr std::string_view kAnswerPrefix = "LIMITS ";
constexpr char kPadding = '.';

// The counts in their order on the wire.
constexpr std::array<std::uint32_t LimitDrops::*, kLimitCounts> kCounts = {
    &LimitDrops::perSource, &LimitDrops::overall, &LimitDrops::pending, &LimitDrops::cookies,
    &LimitDrops::media};

std::string_view asText(std::span<const std::uint8_t> datagram) {
  return {reinterpret_cast<const char*>(datagram.data()), datagram.size()};
}

}  // namespace

void formatLimitsRequest(const LimitsRequest& request, LimitsRequestText& out) {
  TextWriter writer(out);
  writer.text(kRequestPrefix);
  writer.hex64(request.nonce);
  writer.text("\r\n");
  while (writer.size() < out.size()) writer.put(kPadding);
}

std::size_t formatLimitsAnswer(const LimitsAnswer& answer, LimitsAnswerText& out) {
  TextWriter writer(out);
  writer.text(kAnswerPrefix);
  writer.hex64(answer.nonce);
  for (const auto count : kCounts) {
    writer.put(' ');
    // Clamps so no count is wider than five digits: 120000 is written as 99999, which keeps the
    // answer within kMaxLimitsAnswerSize.
    writer.decimal(std::min(answer.drops.*count, kMaxLimitsCount));
  }
  return writer.size();
}

// Takes only exactly kLimitsRequestSize bytes: prefix, nonce, CR LF, then nothing but dots.
std::optional<LimitsRequest> parseLimitsRequest(std::span<const std::uint8_t> datagram) {
  if (datagram.size() != kLimitsRequestSize) return std::nullopt;
  TextReader reader(asText(datagram));
  if (!reader.literal(kRequestPrefix)) return std::nullopt;
  const std::optional<LimitsNonce> nonce = reader.hex64();
  if (!nonce || !reader.literal("\r\n")) return std::nullopt;
  if (reader.rest().find_first_not_of(kPadding) != std::string_view::npos) return std::nullopt;
  return LimitsRequest{*nonce};
}

std::optional<LimitsAnswer> parseLimitsAnswer(std::span<const std::uint8_t> datagram) {
  if (datagram.size() > kMaxLimitsAnswerSize) return std::nullopt;
  TextReader reader(asText(datagram));
  if (!reader.literal(kAnswerPrefix)) return std::nullopt;
  const std::optional<LimitsNonce> nonce = reader.hex64();
  if (!nonce) return std::nullopt;
  LimitsAnswer answer{*nonce, {}};
  for (const auto count : kCounts) {
    // Each count needs its leading space; a missing space or number, or a count above
    // kMaxLimitsCount, rejects the whole answer.
    const std::optional<std::uint32_t> value =
        reader.literal(" ") ? reader.decimal() : std::nullopt;
    if (!value || *value > kMaxLimitsCount) return std::nullopt;
    answer.drops.*count = *value;
  }
  // Any byte after the fifth count rejects the answer.
  if (!reader.atEnd()) return std::nullopt;
  return answer;
}

}  // namespace probe
