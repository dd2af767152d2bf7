/*
 * Finds the source address towards an IPv4 endpoint with POSIX calls: a UDP socket connected
 * without sending, then its local name read back. errno outcomes are mapped onto Winsock numbers.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/route.h"
#include "net/socket_error.h"

namespace net {

int sourceAddressFor(const Ipv4Endpoint& to, std::uint32_t& address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kWsaEmfile;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(to.address);
  remote.sin_port = htons(to.port);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  int code = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    // EHOSTUNREACH keeps its own number; every other connect failure reads as no route to the
    // network.
    code = errno == EHOSTUNREACH ? kWsaEhostunreach : kWsaEnetunreach;
  } else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    code = kWsaEinval;
  } else {
    // Written only on success, in host byte order.
    address = ntohl(local.sin_addr.s_addr);
  }
  ::close(fd);
  return code;
}

}  // namespace net
