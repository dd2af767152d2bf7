/*
 * Finds the source address of the route to a destination, and that route's MTU. Both connect a
 * throwaway UDP socket that sends nothing and then query it. Each returns 0 or a Winsock number.
 */
#include "net/route.h"

#include <optional>

#include "net/socket_error.h"
#include "net/socket_system.h"

namespace net {

namespace {

// Connects a throwaway socket to `to`, which sends nothing, and asks `ask`
// of it; 0 or a Winsock number.
template <typename Ask>
int askRouteTo(const probe::Endpoint& to, Ask ask) {
  sys::Handle handle = sys::kNoHandle;
  const probe::Family family = to.family();
  // A failed open reads as kWsaEmfile, whatever the system's reason.
  if (!sys::openUdp(handle, systemFamily(family))) return kWsaEmfile;
  sockaddr_storage remote;
  toSockaddr(to, family, remote);
  int code = sys::connect(handle, remote);
  // The question is asked only once connect has fixed the route; on a failed connect its code is
  // the result and `ask` never runs.
  if (code == 0) code = ask(handle);
  // Reached on every path after a successful open, so the handle never outlives the call.
  sys::closeUdp(handle);
  return code;
}

}  // namespace

int sourceAddressFor(const probe::Endpoint& to, probe::IpAddress& address) {
  return askRouteTo(to, [&address](sys::Handle handle) {
    sockaddr_storage local{};
    if (const int code = sys::localName(handle, local)) return code;
    const std::optional<probe::Endpoint> endpoint = fromSockaddr(local);
    // A local name of neither family leaves `address` untouched.
    if (!endpoint) return kWsaEafnosupport;
    address = endpoint->address;
    return 0;
  });
}

int routeMtuFor(const probe::Endpoint& to, int& mtu) {
  return askRouteTo(to, [&to, &mtu](sys::Handle handle) {
    return sys::pathMtu(handle, systemFamily(to.family()), mtu);
  });
}

}  // namespace net
