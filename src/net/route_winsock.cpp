/*
 * The Winsock form of the same lookup. A UDP socket connected to the IPv4 endpoint, without
 * sending, names the local address its route uses. Failures are the system's own last-error
 * numbers.
 */
#include <winsock2.h>

#include "net/route.h"
#include "net/socket_error.h"

namespace net {

int sourceAddressFor(const Ipv4Endpoint& to, std::uint32_t& address) {
  const SOCKET handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == INVALID_SOCKET) return ::WSAGetLastError();
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(to.address);
  remote.sin_port = htons(to.port);
  sockaddr_in local{};
  int length = sizeof local;
  int code = 0;
  // getsockname runs only after connect succeeds; either failure's code is read before the close.
  if (::connect(handle, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 ||
      ::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    code = ::WSAGetLastError();
  } else {
    address = ntohl(local.sin_addr.s_addr);
  }
  ::closesocket(handle);
  return code;
}

}  // namespace net
