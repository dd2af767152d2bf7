/*
 * Finds the roles of the address and port a request reached, and builds the endpoints a behaviour
 * answer lists by pairing each served address with each served port, using the reached address or
 * port when that list is empty.
 */
#include "responder/endpoint_plan.h"

#include <span>

namespace responder {

probe::EndpointRole EndpointPlan::roleOf(const probe::IpAddress& local, std::uint16_t port) const {
  probe::EndpointRole role;
  for (const Address& address : addresses) {
    // A later match overrides an earlier one; with no match the role keeps its default.
    if (address.address == local) role.address = address.role;
  }
  for (const Port& served : ports) {
    if (served.port == port) role.port = served.role;
  }
  return role;
}

probe::ServerEndpoints EndpointPlan::endpointsFor(const probe::IpAddress& local,
                                                  std::uint16_t port) const {
  const probe::EndpointRole reached = roleOf(local, port);
  const Address onlyAddress{reached.address, local};
  const Port onlyPort{reached.port, port};
  // With no addresses and two ports, this yields two endpoints, both on local.
  const std::span<const Address> served =
      addresses.empty() ? std::span<const Address>(&onlyAddress, 1) : addresses;
  const std::span<const Port> servedPorts =
      ports.empty() ? std::span<const Port>(&onlyPort, 1) : ports;
  probe::ServerEndpoints endpoints;
  for (const Address& address : served) {
    for (const Port& servedPort : servedPorts) {
      endpoints.add({address.role, servedPort.role}, {address.address, servedPort.port});
    }
  }
  return endpoints;
}

}  // namespace responder
