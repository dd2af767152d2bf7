#pragma once
// One received datagram as the rules see it: the socket code fills it in,
// the handler decides on it.

#include <cstdint>
#include <span>

#include "probe/ip_address.h"

namespace responder {

struct Datagram {
  std::span<const std::uint8_t> payload;
  probe::Endpoint source;
  probe::IpAddress destination;  // the destination address in the datagram's header
  probe::IpAddress local;        // the local address a reply leaves from
};

}  // namespace responder
