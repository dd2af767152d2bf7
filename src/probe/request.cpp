/*
 * Tries each strict parser in turn and returns the first alternative that accepts the datagram,
 * with monostate when none of them does.
 */
#include "probe/request.h"

namespace probe {

Request parseRequest(std::span<const std::uint8_t> datagram) {
  if (const std::optional<ProbeRequest> probe = parseProbe(datagram)) return *probe;
  if (const std::optional<DelayRequest> delay = parseDelayRequest(datagram)) return *delay;
  if (const std::optional<NatRequest> nat = parseNatRequest(datagram)) return *nat;
  if (const std::optional<SizeRequest> size = parseSizeRequest(datagram)) return *size;
  if (const std::optional<LimitsRequest> limits = parseLimitsRequest(datagram)) return *limits;
  if (const std::optional<AlgRequest> alg = parseAlgRequest(datagram)) return *alg;
  if (const std::optional<AlgMethodRequest> method = parseAlgMethodRequest(datagram)) {
    return *method;
  }
  // The cookie parser yields only the nonce, so it is wrapped in CookieRequest here; every other
  // parser already returns a Request alternative.
  if (const std::optional<MediaNonce> nonce = parseCookieRequest(datagram)) {
    return CookieRequest{*nonce};
  }
  if (const std::optional<MediaPacket> packet = parseMediaPacket(datagram)) return *packet;
  // The caller can tell this apart from every request shape and leave the datagram unanswered.
  return std::monostate{};
}

}  // namespace probe
