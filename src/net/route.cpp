#include "net/route.h"

#include <optional>

#include "net/socket_error.h"
#include "net/socket_system.h"

namespace net {

int sourceAddressFor(const probe::Endpoint& to, probe::IpAddress& address) {
  sys::Handle handle = sys::kNoHandle;
  const probe::Family family = to.family();
  if (!sys::openUdp(handle, systemFamily(family))) return kWsaEmfile;
  sockaddr_storage remote;
  toSockaddr(to, family, remote);
  sockaddr_storage local{};
  int code = sys::connect(handle, remote);
  if (code == 0) code = sys::localName(handle, local);
  if (code == 0) {
    if (const std::optional<probe::Endpoint> endpoint = fromSockaddr(local)) {
      address = endpoint->address;
    } else {
      code = kWsaEafnosupport;
    }
  }
  sys::closeUdp(handle);
  return code;
}

}  // namespace net
