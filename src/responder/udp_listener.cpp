#include "responder/udp_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "net/sockaddr.h"

namespace responder {

namespace {

int enable(int fd, int level, int option) {
  const int on = 1;
  return setsockopt(fd, level, option, &on, sizeof on) == 0 ? 0 : errno;
}

in_addr toInAddr(const probe::IpAddress& address) {
  in_addr result{};
  result.s_addr = htonl(address.ipv4());
  return result;
}

// Appends one control message after those in header, whose control buffer
// has room for it.
template <typename T>
void appendControl(msghdr& header, int level, int type, const T& value) {
  cmsghdr* message = reinterpret_cast<cmsghdr*>(static_cast<unsigned char*>(header.msg_control) +
                                                header.msg_controllen);
  message->cmsg_level = level;
  message->cmsg_type = type;
  message->cmsg_len = CMSG_LEN(sizeof value);
  std::memcpy(CMSG_DATA(message), &value, sizeof value);
  header.msg_controllen += CMSG_SPACE(sizeof value);
}

}  // namespace

UdpListener::~UdpListener() {
  if (fd_ >= 0) ::close(fd_);
}

int UdpListener::open(const probe::IpAddress& address, bool ipv6, std::uint16_t port, Port kind) {
  media_ = kind == Port::kMedia;
  ipv6_ = ipv6;
  boundAddress_ = address;
  fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return errno;
  // Room for a burst of requests between two passes of the loop; the system
  // caps it at net.core.rmem_max, and a smaller buffer still works.
  const int receiveBuffer = kReceiveBufferBytes;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);

  if (ipv6) {
    // "::" serves IPv4 peers too, whatever the system's default for the option.
    const int off = 0;
    if (setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) return errno;
    if (int error = enable(fd_, IPPROTO_IPV6, IPV6_RECVPKTINFO)) return error;
  }
  // On an IPv6 socket, for its IPv4 peers, IP_PKTINFO adds the local address
  // the system would answer from, which tells a subnet broadcast from a
  // request sent to us; IPV6_PKTINFO alone gives only the header's
  // destination. Without it a broadcast would look like a request to us and
  // be answered.
  if (int error = enable(fd_, IPPROTO_IP, IP_PKTINFO)) return error;
  if (media_) {
    // The DSCP a media packet came with, which its echo reports and carries
    // back; and when it came, for the jitter, without the loop's delays.
    if (int error = enable(fd_, IPPROTO_IP, IP_RECVTOS)) return error;
    if (ipv6) {
      if (int error = enable(fd_, IPPROTO_IPV6, IPV6_RECVTCLASS)) return error;
    }
    if (int error = enable(fd_, SOL_SOCKET, SO_TIMESTAMPNS)) return error;
  }
  sockaddr_storage local;
  const auto localSize = static_cast<socklen_t>(net::toSockaddr({address, port}, family(), local));
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), localSize) != 0) return errno;

  for (std::size_t i = 0; i < kBatch; ++i) {
    receiveVectors_[i] = {received_[i].payload.data(), received_[i].payload.size()};
    sendVectors_[i] = {outgoing_[i].text.data(), 0};
  }
  return 0;
}

probe::Endpoint UdpListener::localEndpoint() const {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
  return net::fromSockaddr(local).value_or(probe::Endpoint{});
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
  datagram.payload = {in.payload.data(), size};
  datagram.source = net::fromSockaddr(in.peer).value_or(probe::Endpoint{});

  datagram.destination = boundAddress_;
  datagram.interfaceIndex = 0;
  datagram.toMediaPort = media_;
  datagram.trafficClass = -1;
  datagram.arrival = {};
  bool haveLocal = false;
  msghdr& header = receiveHeaders_[i].msg_hdr;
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
    } else if (message->cmsg_level == IPPROTO_IP && message->cmsg_type == IP_TOS) {
      std::uint8_t tos = 0;
      std::memcpy(&tos, CMSG_DATA(message), sizeof tos);
      datagram.trafficClass = tos;
    } else if (message->cmsg_level == IPPROTO_IPV6 && message->cmsg_type == IPV6_TCLASS) {
      int trafficClass = 0;
      std::memcpy(&trafficClass, CMSG_DATA(message), sizeof trafficClass);
      datagram.trafficClass = trafficClass & 0xff;
    } else if (message->cmsg_level == SOL_SOCKET && message->cmsg_type == SCM_TIMESTAMPNS) {
      timespec time{};
      std::memcpy(&time, CMSG_DATA(message), sizeof time);
      datagram.arrival = std::chrono::seconds{time.tv_sec} + std::chrono::nanoseconds{time.tv_nsec};
    }
  }
  if (!haveLocal) datagram.local = datagram.destination;
}

void UdpListener::queue(const ReplyRoute& route, std::span<const char> text, int trafficClass) {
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
  header.msg_control = out.control.data();
  header.msg_controllen = 0;
  const probe::IpAddress& from = route.from;
  if (!from.isUnspecified() && from.isIpv4()) {
    // Also on an IPv6 socket, for its IPv4 peers. No interface: the route
    // back to the peer picks it.
    in_pktinfo info{};
    info.ipi_spec_dst = toInAddr(from);
    appendControl(header, IPPROTO_IP, IP_PKTINFO, info);
  } else if (!from.isUnspecified()) {
    // The interface the request came in on: a link-local address means
    // nothing without it.
    in6_pktinfo info{};
    std::memcpy(info.ipi6_addr.s6_addr, from.bytes.data(), from.bytes.size());
    info.ipi6_ifindex = route.interfaceIndex;
    appendControl(header, IPPROTO_IPV6, IPV6_PKTINFO, info);
  }
  if (trafficClass >= 0 && to.address.isIpv4()) {
    appendControl(header, IPPROTO_IP, IP_TOS, trafficClass);
  } else if (trafficClass >= 0) {
    appendControl(header, IPPROTO_IPV6, IPV6_TCLASS, trafficClass);
  }
  if (header.msg_controllen == 0) header.msg_control = nullptr;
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
