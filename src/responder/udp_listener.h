#pragma once
// The responder's UDP socket: non-blocking, batched receive and send
// (recvmmsg/sendmmsg), and the local address of every datagram taken from
// IP_PKTINFO / IPV6_PKTINFO so each reply leaves from the address its request
// came to, also on a wildcard address. Replies leave without the
// don't-fragment bit, so that a large size reply is fragmented where the path
// needs it. All buffers are made once, here.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "probe/ip_address.h"
#include "responder/datagram.h"
#include "responder/datagram_handler.h"

namespace responder {

class UdpListener {
 public:
  static constexpr std::size_t kBatch = 64;
  // Room for a burst of requests, and for a batch of the largest replies.
  static constexpr int kReceiveBufferBytes = 1 << 20;
  static constexpr int kSendBufferBytes = 1 << 20;

  UdpListener() = default;
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // 0 or an errno value.
  int open(const probe::IpAddress& address, bool ipv6, std::uint16_t port);
  int fd() const { return fd_; }
  // As bound: with port 0, the port the system gave.
  const probe::Endpoint& localEndpoint() const { return local_; }

  // Reads what is waiting, up to kBatch datagrams, without blocking.
  // datagram(i) is valid until the next receive.
  struct Receipt {
    std::size_t count = 0;
    int error = 0;  // an errno value other than EAGAIN when the read failed
  };
  Receipt receive();
  const Datagram& datagram(std::size_t i) const { return received_[i].datagram; }

  // Queues a reply of at most kMaxReplySize bytes; a full queue is sent
  // first.
  void queue(const ReplyRoute& route, std::span<const char> text);
  // Sends the queued replies and empties the queue. A reply the system
  // refuses (a full send buffer, a filtered destination) is dropped, as UDP
  // would drop it anyway; returns how many were dropped so since the last
  // call.
  std::size_t sendQueued();

 private:
  // Room for an IP_PKTINFO and an IPV6_PKTINFO message.
  static constexpr std::size_t kControlSize = 128;
  // The longest request: a longer datagram is cut, and marked so, never to
  // be answered.
  static constexpr std::size_t kPayloadSize = kMaxRequestSize;

  struct Received {
    alignas(cmsghdr) std::array<unsigned char, kControlSize> control{};
    std::array<std::uint8_t, kPayloadSize> payload{};
    sockaddr_storage peer{};
    Datagram datagram;
  };
  struct Outgoing {
    alignas(cmsghdr) std::array<unsigned char, kControlSize> control{};
    std::array<char, kMaxReplySize> text{};
    sockaddr_storage peer{};
  };

  void decode(std::size_t i, std::size_t size);
  probe::Family family() const { return ipv6_ ? probe::Family::kIpv6 : probe::Family::kIpv4; }
  void send();

  int fd_ = -1;
  bool ipv6_ = false;  // the socket's family, for the addresses of replies
  probe::Endpoint local_;
  std::array<Received, kBatch> received_{};
  std::array<Outgoing, kBatch> outgoing_{};
  std::array<iovec, kBatch> receiveVectors_{};
  std::array<iovec, kBatch> sendVectors_{};
  std::array<mmsghdr, kBatch> receiveHeaders_{};
  std::array<mmsghdr, kBatch> sendHeaders_{};
  std::size_t queued_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace responder
