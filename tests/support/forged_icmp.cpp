/*
 * Builds an ICMP error packet byte by byte and sends it from a raw IPv4 socket whose IP header the
 * code writes itself. The packet is 56 bytes: an outer IP header from the router to the prober's
 * host, an 8-byte ICMP header, then a quoted IP and UDP header describing the probe datagram. Each
 * checksum is written after every other field of what it covers.
 */
#include "support/forged_icmp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr std::size_t kIpHeader = 20;
constexpr std::size_t kIcmpHeader = 8;
constexpr std::size_t kUdpHeader = 8;
constexpr std::size_t kProbeSize = 18;  // the datagram the report is about

void put16(unsigned char* at, std::uint16_t value) {
  at[0] = static_cast<unsigned char>(value >> 8);
  at[1] = static_cast<unsigned char>(value);
}

void put32(unsigned char* at, std::uint32_t value) {
  put16(at, static_cast<std::uint16_t>(value >> 16));
  put16(at + 2, static_cast<std::uint16_t>(value));
}

// The Internet checksum (RFC 1071) of the bytes, in network byte order.
std::uint16_t checksum(const unsigned char* bytes, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero. For example, bytes 0x01
  // 0x02 0x03 sum to 0x0102 + 0x0300.
  if (size % 2 != 0) sum += static_cast<std::uint32_t>(bytes[size - 1] << 8);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void ipHeader(unsigned char* at, std::size_t total, std::uint8_t protocol, std::uint32_t source,
              std::uint32_t destination, bool dontFragment) {
  at[0] = 0x45;  // version 4, five words
  put16(at + 2, static_cast<std::uint16_t>(total));
  // 0x40 in the flags byte is the don't-fragment bit.
  if (dontFragment) at[6] = 0x40;
  at[8] = 64;  // TTL
  at[9] = protocol;
  put32(at + 12, source);
  put32(at + 16, destination);
  // The checksum field is still zero here because the caller's buffer starts zero-filled, so the
  // sum covers the header with that field at zero.
  put16(at + 10, checksum(at, kIpHeader));
}

}  // namespace

IcmpForger::IcmpForger() {
  // IPPROTO_RAW: the header is ours, so the report can come from a "router"
  // address of the test's choice.
  socket_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (socket_ < 0) {
    unavailable_ = std::string("forging ICMP needs a raw socket (root or CAP_NET_RAW): ") +
                   std::strerror(errno);
  }
}

IcmpForger::~IcmpForger() {
  if (socket_ >= 0) ::close(socket_);
}

void IcmpForger::send(const IcmpMessage& message, std::uint32_t router, const probe::Endpoint& from,
                      const probe::Endpoint& to) const {
  if (socket_ < 0) throw std::runtime_error(unavailable_);
  constexpr std::size_t kQuoted = kIpHeader + kUdpHeader;
  constexpr std::size_t kTotal = kIpHeader + kIcmpHeader + kQuoted;
  unsigned char packet[kTotal] = {};
  ipHeader(packet, kTotal, IPPROTO_ICMP, router, from.address.ipv4(), false);

  unsigned char* icmp = packet + kIpHeader;
  icmp[0] = message.type;
  icmp[1] = message.code;
  // Bytes 6 and 7 carry the next-hop MTU, and stay zero for messages whose mtu is zero.
  put16(icmp + 6, message.mtu);

  // The start of the datagram the report is about: its IP and UDP headers.
  unsigned char* quoted = icmp + kIcmpHeader;
  // The quoted length claims the UDP header plus an 18-byte payload, although only the two headers
  // are copied into the report.
  ipHeader(quoted, kIpHeader + kUdpHeader + kProbeSize, IPPROTO_UDP, from.address.ipv4(),
           to.address.ipv4(), true);
  put16(quoted + kIpHeader, from.port);
  put16(quoted + kIpHeader + 2, to.port);
  put16(quoted + kIpHeader + 4, static_cast<std::uint16_t>(kUdpHeader + kProbeSize));
  // The ICMP checksum covers the ICMP header and the quoted bytes, but not the outer IP header.
  put16(icmp + 2, checksum(icmp, kIcmpHeader + kQuoted));

  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = htonl(from.address.ipv4());
  if (::sendto(socket_, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&destination),
               sizeof destination) != static_cast<ssize_t>(sizeof packet)) {
    throw std::runtime_error(std::string("forged ICMP not sent: ") + std::strerror(errno));
  }
}

}  // namespace testsupport
