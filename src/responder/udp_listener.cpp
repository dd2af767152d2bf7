#include "responder/udp_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "net/sockaddr.h"

namespace responder {

namespace {

int setTo(int fd, int level, int option, int value) {
  return setsockopt(fd, level, option, &value, sizeof value) == 0 ? 0 : errno;
}

int enable(int fd, int level, int option) { return setTo(fd, level, option, 1); }

in_addr toInAddr(const probe::IpAddress& address) {
  in_addr result{};
  result.s_addr = htonl(address.ipv4());
  return result;
}

}  // namespace

UdpListener::~UdpListener() {
  if (fd_ >= 0) ::close(fd_);
}

int UdpListener::open(const probe::IpAddress& address, bool ipv6, std::uint16_t port) {
  ipv6_ = ipv6;
  fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return errno;
  // Room for a burst of requests between two passes of the loop, and for a
  // batch of size replies; the system caps them at net.core.rmem_max and
  // wmem_max, and smaller buffers still work.
  const int receiveBuffer = kReceiveBufferBytes;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  const int sendBuffer = kSendBufferBytes;
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);

  // No don't-fragment bit: a size reply larger than the path's MTU is
  // fragmented (by a router on the way, for IPv4; here, to the path MTU
  // known, for IPv6) rather than refused, so that the check sees whether
  // fragments get through. Also on an IPv6 socket, for its IPv4 peers.
  if (int error = setTo(fd_, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DONT)) return error;
  if (ipv6) {
    // "::" serves IPv4 peers too, whatever the system's default for the option.
    if (int error = setTo(fd_, IPPROTO_IPV6, IPV6_V6ONLY, 0)) return error;
    if (int error = enable(fd_, IPPROTO_IPV6, IPV6_RECVPKTINFO)) return error;
    if (int error = setTo(fd_, IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_PMTUDISC_DONT)) return error;
    if (int error = setTo(fd_, IPPROTO_IPV6, IPV6_DONTFRAG, 0)) return error;
  }
  // On an IPv6 socket, for its IPv4 peers, IP_PKTINFO adds the local address
  // the system would answer from, which tells a subnet broadcast from a
  // request sent to us; IPV6_PKTINFO alone gives only the header's
  // destination. Without it a broadcast would look like a request to us and
  // be answered.
  if (int error = enable(fd_, IPPROTO_IP, IP_PKTINFO)) return error;
  sockaddr_storage local;
  const auto localSize = static_cast<socklen_t>(net::toSockaddr({address, port}, family(), local));
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), localSize) != 0) return errno;
  sockaddr_storage bound{};
  socklen_t boundSize = sizeof bound;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0) return errno;
  local_ = net::fromSockaddr(bound).value_or(probe::Endpoint{address, port});

  for (std::size_t i = 0; i < kBatch; ++i) {
    receiveVectors_[i] = {received_[i].payload.data(), received_[i].payload.size()};
    sendVectors_[i] = {outgoing_[i].text.data(), 0};
  }
  return 0;
}

UdpListener::Receipt UdpListener::receive() {
  for (std::size_t i = 0; i < kBatch; ++i) {
    msghdr& header = receiveHeaders_[i].msg_hdr;
    header = {};
    header.msg_name = &received_[i].peer;
    header.msg_namelen = sizeof received_[i].peer;
    header.msg_iov = &receiveVectors_[i];
    header.msg_iovlen = 1;
    header.msg_control = received_[i].control.data();
    header.msg_controllen = received_[i].control.size();
  }
  const int count = recvmmsg(fd_, receiveHeaders_.data(), kBatch, MSG_DONTWAIT, nullptr);
  if (count < 0) {
    const bool nothingWaiting = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return {0, nothingWaiting ? 0 : errno};
  }
  for (int i = 0; i < count; ++i) decode(static_cast<std::size_t>(i), receiveHeaders_[i].msg_len);
  return {static_cast<std::size_t>(count), 0};
}

void UdpListener::decode(std::size_t i, std::size_t size) {
  Received& in = received_[i];
  Datagram& datagram = in.datagram;
  msghdr& header = receiveHeaders_[i].msg_hdr;
  datagram.payload = {in.payload.data(), std::min(size, in.payload.size())};
  datagram.truncated = (header.msg_flags & MSG_TRUNC) != 0;
  datagram.source = net::fromSockaddr(in.peer).value_or(probe::Endpoint{});
  datagram.localPort = local_.port;

  datagram.destination = local_.address;
  datagram.interfaceIndex = 0;
  bool haveLocal = false;
  for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr;
       message = CMSG_NXTHDR(&header, message)) {
    if (message->cmsg_level == IPPROTO_IP && message->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(message), sizeof info);
      datagram.destination = net::fromInAddr(info.ipi_addr);
      datagram.local = net::fromInAddr(info.ipi_spec_dst);
      haveLocal = true;
    } else if (message->cmsg_level == IPPROTO_IPV6 && message->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(message), sizeof info);
      if (!haveLocal) datagram.destination = net::fromIn6Addr(info.ipi6_addr);
      datagram.interfaceIndex = info.ipi6_ifindex;
    }
  }
  if (!haveLocal) datagram.local = datagram.destination;
}

void UdpListener::queue(const ReplyRoute& route, std::span<const char> text) {
  if (queued_ == kBatch) send();
  Outgoing& out = outgoing_[queued_];
  std::copy(text.begin(), text.end(), out.text.begin());
  sendVectors_[queued_].iov_len = text.size();

  msghdr& header = sendHeaders_[queued_].msg_hdr;
  header = {};
  header.msg_name = &out.peer;
  probe::Endpoint to = route.to;
  const auto& bytes = to.address.bytes;
  if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) to.address.scope = route.interfaceIndex;
  header.msg_namelen = static_cast<socklen_t>(net::toSockaddr(to, family(), out.peer));
  header.msg_iov = &sendVectors_[queued_];
  header.msg_iovlen = 1;
  const probe::IpAddress& from = route.from;
  if (!from.isUnspecified()) {
    header.msg_control = out.control.data();
    header.msg_controllen = out.control.size();
    cmsghdr* message = CMSG_FIRSTHDR(&header);
    if (from.isIpv4()) {
      // Also on an IPv6 socket, for its IPv4 peers. No interface: the route
      // back to the peer picks it.
      in_pktinfo info{};
      info.ipi_spec_dst = toInAddr(from);
      message->cmsg_level = IPPROTO_IP;
      message->cmsg_type = IP_PKTINFO;
      message->cmsg_len = CMSG_LEN(sizeof info);
      std::memcpy(CMSG_DATA(message), &info, sizeof info);
      header.msg_controllen = CMSG_SPACE(sizeof info);
    } else {
      // The interface the request came in on: a link-local address means
      // nothing without it.
      in6_pktinfo info{};
      std::memcpy(info.ipi6_addr.s6_addr, from.bytes.data(), from.bytes.size());
      info.ipi6_ifindex = route.interfaceIndex;
      message->cmsg_level = IPPROTO_IPV6;
      message->cmsg_type = IPV6_PKTINFO;
      message->cmsg_len = CMSG_LEN(sizeof info);
      std::memcpy(CMSG_DATA(message), &info, sizeof info);
      header.msg_controllen = CMSG_SPACE(sizeof info);
    }
  }
  ++queued_;
}

std::size_t UdpListener::sendQueued() {
  send();
  const std::size_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

void UdpListener::send() {
  std::size_t sent = 0;
  while (sent < queued_) {
    const int count =
        sendmmsg(fd_, &sendHeaders_[sent], static_cast<unsigned>(queued_ - sent), MSG_DONTWAIT);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
      // The send buffer is full: waiting for room would stall every other
      // client, so the rest go the way of any lost datagram.
      dropped_ += queued_ - sent;
      break;
    } else {
      // This one destination was refused (filtered, unreachable): skip it.
      ++dropped_;
      ++sent;
    }
  }
  queued_ = 0;
}

}  // namespace responder
