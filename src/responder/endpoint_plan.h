#pragma once
// The responder's endpoints by role, for the NAT behaviour request: which
// endpoint a request reached, which are there to answer from, and the list
// the answer carries. Filled in at start from the sockets bound; the handler
// only reads it.

#include <cstdint>
#include <vector>

#include "probe/ip_address.h"
#include "probe/nat_format.h"

namespace responder {

struct EndpointPlan {
  struct Address {
    probe::AddressRole role;
    probe::IpAddress address;
  };
  struct Port {
    probe::PortRole role;
    std::uint16_t port;
  };
  // With --alternate, the primary and the alternate address. Empty: each
  // address a request reaches is a primary of its own (one or several
  // --listen, or a wildcard address).
  std::vector<Address> addresses;
  // The main port and, when served, the alternate one. Empty: the port a
  // request reached is the main one.
  std::vector<Port> ports;

  // The role of the endpoint that a request to local:port reached.
  probe::EndpointRole roleOf(const probe::IpAddress& local, std::uint16_t port) const;
  // Every address served (or local alone) on every port served (or port
  // alone), in the order of their roles.
  probe::ServerEndpoints endpointsFor(const probe::IpAddress& local, std::uint16_t port) const;
};

}  // namespace responder
