/*
 * Formats and strictly parses the three delay datagrams: the request padded with '.' to
 * kDelayRequestSize, the receipt and the answer. writeFields and readFields share the "<prefix><D>
 * <nonce>" core, so the shapes differ only in prefix and what follows it. readFields also holds D
 * to its bounds for every parser.
 */
#include "probe/delay_format.h"

#include <stdexcept>

#include "probe/text_reader.h"
#include "probe/text_writer.h"

namespace probe {

namespace {

constexpr std::string_view kRequestPrefix = "DARED DELAY ";
constexpr std::string_view kReceiptPrefix = "WAIT ";
constexpr std::string_view kAnswerPrefix = "LATE ";
constexpr char kPadding = '.';

bool inBounds(std::uint32_t seconds) {
  return seconds >= kMinDelaySeconds && seconds <= kMaxDelaySeconds;
}

void writeFields(TextWriter& out, std::string_view prefix, const DelayRequest& request) {
  out.text(prefix);
  out.decimal(request.seconds);
  out.put(' ');
  out.hex64(request.nonce);
}

// "<D> <nonce>" after the prefix, D in bounds.
std::optional<DelayRequest> readFields(TextReader& reader, std::string_view prefix) {
  if (!reader.literal(prefix)) return std::nullopt;
  const std::optional<std::uint32_t> seconds = reader.decimal();
  if (!seconds || !inBounds(*seconds) || !reader.literal(" ")) return std::nullopt;
  const std::optional<DelayNonce> nonce = reader.hex64();
  if (!nonce) return std::nullopt;
  return DelayRequest{*seconds, *nonce};
}

std::string_view asText(std::span<const std::uint8_t> datagram) {
  return {reinterpret_cast<const char*>(datagram.data()), datagram.size()};
}

}  // namespace

// Example: D 30 writes "DARED DELAY 30 ", 16 hex digits and CR LF, 33 bytes, then 127 dots up to
// 160.
void formatDelayRequest(const DelayRequest& request, DelayRequestText& out) {
  // Throws before anything is written, so out is untouched for a D out of bounds.
  if (!inBounds(request.seconds)) throw std::out_of_range("delay outside 1 to 600 seconds");
  TextWriter writer(out);
  writeFields(writer, kRequestPrefix, request);
  writer.text("\r\n");
  while (writer.size() < out.size()) writer.put(kPadding);
}

std::size_t formatDelayReceipt(const DelayRequest& request, DelayReceiptText& out) {
  TextWriter writer(out);
  writeFields(writer, kReceiptPrefix, request);
  return writer.size();
}

std::size_t formatDelayAnswer(const DelayRequest& request, const Endpoint& source,
                              DelayAnswerText& out) {
  EndpointText sourceBuffer;
  TextWriter writer(out);
  writeFields(writer, kAnswerPrefix, request);
  writer.put(' ');
  writer.text(endpointText(source, sourceBuffer));
  return writer.size();
}

// Takes only exactly kDelayRequestSize bytes: the fields, CR LF, then nothing but dots.
std::optional<DelayRequest> parseDelayRequest(std::span<const std::uint8_t> datagram) {
  if (datagram.size() != kDelayRequestSize) return std::nullopt;
  TextReader reader(asText(datagram));
  const std::optional<DelayRequest> request = readFields(reader, kRequestPrefix);
  if (!request || !reader.literal("\r\n")) return std::nullopt;
  if (reader.rest().find_first_not_of(kPadding) != std::string_view::npos) return std::nullopt;
  return request;
}

// No size check of its own; atEnd rejects any byte after the nonce.
std::optional<DelayRequest> parseDelayReceipt(std::span<const std::uint8_t> datagram) {
  TextReader reader(asText(datagram));
  const std::optional<DelayRequest> receipt = readFields(reader, kReceiptPrefix);
  if (!receipt || !reader.atEnd()) return std::nullopt;
  return receipt;
}

std::optional<DelayAnswer> parseDelayAnswer(std::span<const std::uint8_t> datagram) {
  // The size bound comes first; the source must be endpoint text, and the returned view points
  // into the datagram.
  if (datagram.size() > kMaxDelayAnswerSize) return std::nullopt;
  TextReader reader(asText(datagram));
  const std::optional<DelayRequest> answer = readFields(reader, kAnswerPrefix);
  if (!answer || !reader.literal(" ") || !isEndpointText(reader.rest())) return std::nullopt;
  return DelayAnswer{*answer, reader.rest()};
}

}  // namespace probe
