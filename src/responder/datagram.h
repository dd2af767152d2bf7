#pragma once
// One received datagram as the rules see it: the socket code fills it in,
// the handler decides on it.

#include <cstdint>
#include <span>

#include "probe/ip_address.h"

namespace responder {

// Where a reply goes, and where it leaves from: the request's source, from
// the address the request came to.
struct ReplyRoute {
  probe::Endpoint to;
  probe::IpAddress from;
  unsigned interfaceIndex = 0;  // the request's, for an IPv6 link-local address
  // The local port it leaves from: the one the request came to, or another
  // of the responder's when a behaviour request asks for that.
  std::uint16_t fromPort = 0;
};

struct Datagram {
  std::span<const std::uint8_t> payload;
  probe::Endpoint source;
  probe::IpAddress destination;  // the destination address in the datagram's header
  probe::IpAddress local;        // the local address a reply leaves from
  unsigned interfaceIndex = 0;   // the interface it came in on, when the system said
  std::uint16_t localPort = 0;   // the port of the socket it came to
  // Longer than the receive buffer, and cut: never answered, whatever the
  // bytes that were kept say.
  bool truncated = false;

  ReplyRoute replyRoute() const { return {source, local, interfaceIndex, localPort}; }
};

}  // namespace responder
