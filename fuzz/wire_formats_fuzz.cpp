// Feeds one datagram to every parser of the ALG test, the delayed answer and
// the media path, and checks what must hold for whatever they accept:
//   - an accepted ALG request (the OPTIONS or another method) is answered
//     with no more bytes than it had (an INVITE's with its media datagram
//     too), and the check reads that answer back to exactly the values
//     received;
//   - an accepted media datagram is the very text its token formats to;
//   - an accepted delayed-answer request, receipt or answer is the very text
//     its fields format to: one spelling for each, nothing else let through;
//   - so are an accepted behaviour request and answer, size request and
//     reply, and endpoint text; the answers to an accepted request are never
//     larger than it.
//   - so are an accepted limits request and answer, the answer no larger
//     than the request;
//   - so is an accepted cookie request, cookie answer, media packet or echo,
//     and a cookie request's answer is no larger than it.
//   - a datagram is taken by one request parser at the most, and
//     parseRequest reads it as that one, so the order it tries them in
//     does not matter.
// The first input byte picks the source address the responder saw.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "probe/alg_format.h"
#include "probe/delay_format.h"
#include "probe/limits_format.h"
#include "probe/media_format.h"
#include "probe/nat_format.h"
#include "probe/request.h"
#include "probe/size_format.h"

namespace {

using probe::Endpoint;
using probe::IpAddress;

void check(bool condition) {
  if (!condition) std::abort();
}

Endpoint sourceFor(std::uint8_t pick) {
  if ((pick & 1) == 0)
    return {IpAddress::fromIpv4(0xc0000201u + pick), static_cast<std::uint16_t>(pick * 257)};
  std::array<std::uint8_t, 16> bytes;
  bytes.fill(pick);
  return {IpAddress::fromIpv6(bytes), static_cast<std::uint16_t>(65535 - pick)};
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void checkAlg(std::span<const std::uint8_t> datagram, const Endpoint& source) {
  const std::optional<probe::AlgRequest> request = probe::parseAlgRequest(datagram);
  if (!request) return;
  check(request->size == datagram.size());
  probe::AlgResponseText out;
  const std::size_t size = probe::formatAlgResponse(*request, source, out);
  check(size <= datagram.size() && size <= probe::kMaxAlgResponseSize);
  if (size == 0) return;

  probe::AlgRequestText sent;
  sent.token = request->token;
  sent.via = request->via;
  sent.from = request->from;
  sent.contact = request->contact;
  const std::optional<probe::AlgResult> result =
      probe::parseAlgResponse(sent, bytesOf({out.data(), size}));
  check(result.has_value());
  probe::EndpointText sourceText;
  check(result->source == probe::endpointText(source, sourceText));
  check(!result->downstreamRewritten());
  for (const probe::HeaderCheck& header : result->upstream) {
    check(header.cut == (header.sent.size() > probe::kMaxEchoedValue));
    check(header.arrived == header.sent.substr(0, probe::kMaxEchoedValue));
  }
}

void checkAlgMethod(std::span<const std::uint8_t> datagram, const Endpoint& source) {
  const std::optional<probe::AlgMethodRequest> request = probe::parseAlgMethodRequest(datagram);
  if (!request) return;
  check(request->size == datagram.size() && request->bodySize < datagram.size());
  probe::AlgMethodResponseText out;
  constexpr std::uint16_t kAlternatePort = 5062;
  const std::size_t size = probe::formatAlgMethodResponse(*request, source, out, kAlternatePort);
  check(size <= datagram.size());
  if (size == 0) return;

  // What the check would have sent for exactly what arrived.
  probe::AlgMethodRequestText sent;
  sent.method = request->method;
  sent.token = request->token;
  for (std::size_t field = 0; field < probe::kSeenFields; ++field) {
    if (request->seen[field]) sent.sent[field] = std::string(*request->seen[field]);
  }
  const std::optional<probe::AlgMethodResult> result =
      probe::parseAlgMethodResponse(sent, bytesOf({out.data(), size}));
  check(result.has_value());
  probe::EndpointText sourceText;
  check(result->source == probe::endpointText(source, sourceText));
  check(result->downstreamLengthOk);
  check(result->mediaPort == request->mediaPort);
  // Cut where the response would not fit otherwise, and never read as a
  // rewrite.
  for (const probe::HeaderCheck& header : result->upstream) {
    check(header.arrived && header.sent.starts_with(*header.arrived));
    check(header.cut == (header.arrived->size() < header.sent.size()));
    check(!header.rewritten());
  }
  check(result->pinholeFrom == (request->method == probe::AlgMethod::kInvite
                                    ? std::optional<std::uint16_t>(kAlternatePort)
                                    : std::nullopt));
}

void checkMedia(std::span<const std::uint8_t> datagram) {
  const std::optional<probe::AlgToken> token = probe::parseMediaProbe(datagram);
  if (!token) return;
  probe::MediaProbeText again;
  probe::formatMediaProbe(*token, again);
  check(std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()) ==
        std::string_view(again.data(), again.size()));
}

void checkDelay(std::span<const std::uint8_t> datagram, const Endpoint& source) {
  const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
  if (const auto request = probe::parseDelayRequest(datagram)) {
    probe::DelayRequestText again;
    probe::formatDelayRequest(*request, again);
    check(text == std::string_view(again.data(), again.size()));
    probe::DelayReceiptText receipt;
    probe::DelayAnswerText answer;
    check(probe::formatDelayReceipt({*request, probe::kMaxDelayPlaces}, receipt) +
              probe::formatDelayAnswer(*request, source, answer) <=
          datagram.size());
  }
  if (const auto receipt = probe::parseDelayReceipt(datagram)) {
    probe::DelayReceiptText again;
    check(text == std::string_view(again.data(), probe::formatDelayReceipt(*receipt, again)));
  }
  if (const auto answer = probe::parseDelayAnswer(datagram)) {
    probe::DelayReceiptText fields;
    const std::size_t size = probe::formatDelayReceipt({answer->request, std::nullopt}, fields);
    check(text.substr(4, size - 4) == std::string_view(fields.data() + 4, size - 4));
    check(text.ends_with(answer->source) && probe::isEndpointText(answer->source));
  }
}

void checkMedia(std::span<const std::uint8_t> datagram, const Endpoint& source) {
  const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
  if (const auto nonce = probe::parseCookieRequest(datagram)) {
    probe::CookieRequestText again;
    probe::formatCookieRequest(*nonce, again);
    check(text == std::string_view(again.data(), again.size()));
    probe::CookieAnswerText answer;
    check(probe::formatCookieAnswer(*nonce, probe::MediaCookie{}, source, answer) <=
          datagram.size());
  }
  if (const auto answer = probe::parseCookieAnswer(datagram)) {
    probe::CookieAnswerText again;
    const std::size_t size = probe::formatCookieAnswer(answer->nonce, answer->cookie, {}, again);
    // Up to the source: the nonce and the cookie as they were written.
    const std::size_t fields = static_cast<std::size_t>(answer->source.data() - text.data());
    check(size > 7 && text.substr(0, fields) == std::string_view(again.data(), fields));
    check(probe::isEndpointText(answer->source));
    const std::string_view tail = text.substr(fields + answer->source.size());
    check(answer->busySeconds ? tail == " BUSY " + std::to_string(*answer->busySeconds)
                              : tail.empty());
  }
  probe::MediaPacketBytes again;
  if (const auto packet = probe::parseMediaPacket(datagram)) {
    probe::formatMediaPacket(*packet, again);
    check(std::equal(datagram.begin(), datagram.end(), again.begin(), again.end()));
  }
  if (const auto echo = probe::parseMediaEcho(datagram)) {
    probe::formatMediaEcho(*echo, again);
    check(std::equal(datagram.begin(), datagram.end(), again.begin(), again.end()));
  }
}

// The answer to request from each endpoint of a responder with the longest
// IPv6 addresses on every role: the longest there can be.
void checkNat(std::span<const std::uint8_t> datagram, const Endpoint& source) {
  const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
  if (const auto request = probe::parseNatRequest(datagram)) {
    probe::NatRequestText again;
    probe::formatNatRequest(*request, again);
    check(text == std::string_view(again.data(), again.size()));
    std::array<std::uint8_t, 16> longest;
    longest.fill(0xfe);
    probe::NatAnswer answer{*request,
                            probe::NatOutcome::kSent,
                            source,
                            {probe::AddressRole::kAlternate, probe::PortRole::kMain},
                            {}};
    for (const auto address : {probe::AddressRole::kPrimary, probe::AddressRole::kAlternate}) {
      for (const auto port : {probe::PortRole::kMain, probe::PortRole::kAlternate})
        answer.endpoints.add({address, port}, {IpAddress::fromIpv6(longest), 65534});
    }
    probe::NatAnswerText out;
    check(probe::formatNatAnswer(answer, out) <= datagram.size());
  }
  if (const auto answer = probe::parseNatAnswer(datagram)) {
    probe::NatAnswerText again;
    check(text == std::string_view(again.data(), probe::formatNatAnswer(*answer, again)));
  }
  if (const auto endpoint = probe::parseEndpoint(text)) {
    probe::EndpointText again;
    check(text == probe::endpointText(*endpoint, again));
  }
}

void checkSize(std::span<const std::uint8_t> datagram) {
  const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
  static probe::SizeText again;
  if (const auto request = probe::parseSizeRequest(datagram)) {
    check(text == std::string_view(again.data(), probe::formatSizeRequest(*request, again)));
    check(probe::formatSizeReply(*request, again) <= datagram.size());
  }
  if (const auto reply = probe::parseSizeReply(datagram)) {
    check(reply->size == datagram.size() && reply->size <= reply->arrived);
    const std::size_t size =
        probe::formatSizeReply({reply->arrived, reply->size, reply->token}, again);
    check(text == std::string_view(again.data(), size));
  }
}

void checkLimits(std::span<const std::uint8_t> datagram) {
  const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
  if (const auto request = probe::parseLimitsRequest(datagram)) {
    static probe::LimitsRequestText again;
    probe::formatLimitsRequest(*request, again);
    check(text == std::string_view(again.data(), again.size()));
  }
  if (const auto answer = probe::parseLimitsAnswer(datagram)) {
    static probe::LimitsAnswerText again;
    check(text == std::string_view(again.data(), probe::formatLimitsAnswer(*answer, again)));
    check(text.size() <= probe::kLimitsRequestSize);
  }
}

}  // namespace

void checkRequest(std::span<const std::uint8_t> datagram) {
  const std::array<bool, std::variant_size_v<probe::Request>> taken = {
      false,
      probe::parseProbe(datagram).has_value(),
      probe::parseAlgRequest(datagram).has_value(),
      probe::parseAlgMethodRequest(datagram).has_value(),
      probe::parseDelayRequest(datagram).has_value(),
      probe::parseNatRequest(datagram).has_value(),
      probe::parseSizeRequest(datagram).has_value(),
      probe::parseLimitsRequest(datagram).has_value(),
      probe::parseCookieRequest(datagram).has_value(),
      probe::parseMediaPacket(datagram).has_value()};
  const std::size_t index = probe::parseRequest(datagram).index();
  check(std::count(taken.begin(), taken.end(), true) == (index == 0 ? 0 : 1));
  check(index == 0 || taken[index]);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Endpoint source = sourceFor(data[0]);
  const std::span<const std::uint8_t> datagram(data + 1, size - 1);
  checkAlg(datagram, source);
  checkAlgMethod(datagram, source);
  checkMedia(datagram);
  checkDelay(datagram, source);
  checkMedia(datagram, source);
  checkNat(datagram, source);
  checkSize(datagram);
  checkLimits(datagram);
  checkRequest(datagram);
  // Whatever arrives at the check: any response to a request of ours.
  static const probe::AlgRequestText ours =
      probe::formatAlgRequest(sourceFor(0), sourceFor(2), 0x0123456789abcdefULL);
  if (const auto result = probe::parseAlgResponse(ours, datagram)) {
    check(result->upstream.size() == 3 && result->downstream.size() == 4);
  }
  static const probe::AlgMethodRequestText invite = probe::formatAlgMethodRequest(
      probe::AlgMethod::kInvite, sourceFor(0), sourceFor(2), 0x0123456789abcdefULL, 40002);
  if (const auto result = probe::parseAlgMethodResponse(invite, datagram)) {
    check(result->upstream.size() == probe::kSeenFields && result->downstream.size() == 8);
  }
  return 0;
}
