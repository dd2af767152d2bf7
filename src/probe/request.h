#pragma once
// Every request the responder answers, read from one datagram: the probe and
// the ALG, delay, NAT behaviour, size and limits requests to its main port, the
// cookie request and the media packet to its media port. Each parser is
// strict and the shapes are disjoint, so a datagram is one of them at most.

#include <cstdint>
#include <span>
#include <variant>

#include "probe/alg_format.h"
#include "probe/delay_format.h"
#include "probe/limits_format.h"
#include "probe/media_format.h"
#include "probe/nat_format.h"
#include "probe/probe_format.h"
#include "probe/size_format.h"

namespace probe {

// A cookie request carries its nonce alone.
struct CookieRequest {
  MediaNonce nonce = 0;
  friend bool operator==(const CookieRequest&, const CookieRequest&) = default;
};

// std::monostate: none of ours. The ALG test has two shapes, the OPTIONS and
// the other methods. The views in them point into the datagram.
using Request =
    std::variant<std::monostate, ProbeRequest, AlgRequest, AlgMethodRequest, DelayRequest,
                 NatRequest, SizeRequest, LimitsRequest, CookieRequest, MediaPacket>;

Request parseRequest(std::span<const std::uint8_t> datagram);

}  // namespace probe
