#pragma once
// One received datagram as the rules see it: the socket code fills it in,
// the handler decides on it.

#include <chrono>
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
};

struct Datagram {
  std::span<const std::uint8_t> payload;
  probe::Endpoint source;
  probe::IpAddress destination;  // the destination address in the datagram's header
  probe::IpAddress local;        // the local address a reply leaves from
  unsigned interfaceIndex = 0;   // the interface it came in on, when the system said
  bool toMediaPort = false;      // came to the media port, not the probe port
  // The media port's: the IP header's traffic class byte (DSCP and ECN), -1
  // when the system did not say; and the system's receive time on its
  // real-time clock, 0 when it did not say.
  int trafficClass = -1;
  std::chrono::nanoseconds arrival{0};

  ReplyRoute replyRoute() const { return {source, local, interfaceIndex}; }
};

}  // namespace responder
