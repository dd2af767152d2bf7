/*
 * Writes and reads the size request and reply with TextWriter and TextReader over fixed buffers.
 * Both formatters check the sizes first, write one line, then pad with '.' to the exact length
 * asked for. Both parsers check the datagram's length before reading, require each field in order,
 * and accept nothing but padding after the line's end.
 */
#include "probe/size_format.h"

#include <stdexcept>
#include <string_view>

#include "probe/text_reader.h"
#include "probe/text_writer.h"

namespace probe {

namespace {

constexpr std::string_view kRequestPrefix = "DARED SIZE ";
constexpr std::string_view kReplyPrefix = "SIZE ";
constexpr char kPadding = '.';

std::string_view asText(std::span<const std::uint8_t> datagram) {
  return {reinterpret_cast<const char*>(datagram.data()), datagram.size()};
}

void checkSizes(const SizeRequest& request) {
  // Formatting applies the same bounds the parsers check.
  if (!isValidSizeRequest(request.size, request.replySize)) {
    throw std::out_of_range("size request outside its bounds");
  }
}

// The line's end, then padding up to size: the bounds leave room for the
// longest line in the smallest datagram.
std::size_t padded(TextWriter& writer, std::size_t size) {
  // Example: for N = 576, M = 64 the request line is "DARED SIZE 576 64 ", 16 hex digits and CR
  // LF, 36 bytes, followed by 540 dots.
  writer.text("\r\n");
  while (writer.size() < size) writer.put(kPadding);
  return writer.size();
}

bool onlyPadding(const TextReader& reader) {
  return reader.rest().find_first_not_of(kPadding) == std::string_view::npos;
}

}  // namespace

bool isValidSizeRequest(std::size_t size, std::size_t replySize) {
  return size >= kMinSizeRequest && size <= kMaxSizeRequest && replySize >= kMinSizeReply &&
         replySize <= size;
}

std::size_t formatSizeRequest(const SizeRequest& request, SizeText& out) {
  checkSizes(request);
  TextWriter writer(out);
  writer.text(kRequestPrefix);
  // Both sizes are at most kMaxSizeRequest here, so the narrowing keeps the value.
  writer.decimal(static_cast<std::uint32_t>(request.size));
  writer.put(' ');
  writer.decimal(static_cast<std::uint32_t>(request.replySize));
  writer.put(' ');
  writer.hex64(request.token);
  return padded(writer, request.size);
}

std::size_t formatSizeReply(const SizeRequest& request, SizeText& out) {
  checkSizes(request);
  TextWriter writer(out);
  writer.text(kReplyPrefix);
  writer.decimal(static_cast<std::uint32_t>(request.size));
  writer.put(' ');
  writer.hex64(request.token);
  // The reply is padded to the size asked for, not to the request's own size.
  return padded(writer, request.replySize);
}

std::optional<SizeRequest> parseSizeRequest(std::span<const std::uint8_t> datagram) {
  // The length bounds are checked before any byte is read.
  if (datagram.size() < kMinSizeRequest || datagram.size() > kMaxSizeRequest) return std::nullopt;
  TextReader reader(asText(datagram));
  if (!reader.literal(kRequestPrefix)) return std::nullopt;
  const std::optional<std::uint32_t> size = reader.decimal();
  // N must equal the datagram's real length, so a request claiming 1500 bytes that arrives as 1472
  // is refused.
  if (!size || *size != datagram.size() || !reader.literal(" ")) return std::nullopt;
  const std::optional<std::uint32_t> replySize = reader.decimal();
  if (!replySize || !isValidSizeRequest(*size, *replySize) || !reader.literal(" ")) {
    return std::nullopt;
  }
  const std::optional<SizeToken> token = reader.hex64();
  // After the token comes CR LF and then only dots up to the end; an empty remainder also passes.
  if (!token || !reader.literal("\r\n") || !onlyPadding(reader)) return std::nullopt;
  return SizeRequest{*size, *replySize, *token};
}

std::optional<SizeReply> parseSizeReply(std::span<const std::uint8_t> datagram) {
  // The lower bound is kMinSizeReply, because a reply may be smaller than any request.
  if (datagram.size() < kMinSizeReply || datagram.size() > kMaxSizeRequest) return std::nullopt;
  TextReader reader(asText(datagram));
  if (!reader.literal(kReplyPrefix)) return std::nullopt;
  const std::optional<std::uint32_t> arrived = reader.decimal();
  // isValidSizeRequest(arrived, size) needs arrived within the request bounds and the reply's own
  // size from kMinSizeReply up to arrived. An arrived count of 1500 with a 1600-byte reply is
  // refused.
  if (!arrived || !isValidSizeRequest(*arrived, datagram.size()) || !reader.literal(" ")) {
    return std::nullopt;
  }
  const std::optional<SizeToken> token = reader.hex64();
  if (!token || !reader.literal("\r\n") || !onlyPadding(reader)) return std::nullopt;
  // size is measured from the datagram, not read from the text.
  return SizeReply{*arrived, datagram.size(), *token};
}

}  // namespace probe
