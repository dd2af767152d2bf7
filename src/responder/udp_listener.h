#pragma once
// The responder's UDP socket: non-blocking, batched receive and send
// (recvmmsg/sendmmsg), and the local address of every datagram taken from
// IP_PKTINFO / IPV6_PKTINFO so each reply leaves from the address its probe
// came to, also on a wildcard address. All buffers are made once, here.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "probe/ip_address.h"
#include "probe/reply_format.h"
#include "responder/datagram.h"

namespace responder {

class UdpListener {
 public:
  static constexpr std::size_t kBatch = 64;
  static constexpr int kReceiveBufferBytes = 1 << 20;

  UdpListener() = default;
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // 0 or an errno value.
  int open(const probe::IpAddress& address, bool ipv6, std::uint16_t port);
  int fd() const { return fd_; }
  probe::Endpoint localEndpoint() const;

  // Reads what is waiting, up to kBatch datagrams, without blocking.
  // datagram(i) is valid until the next receive.
  struct Receipt {
    std::size_t count = 0;
    int error = 0;  // an errno value other than EAGAIN when the read failed
  };
  Receipt receive();
  const Datagram& datagram(std::size_t i) const { return received_[i].datagram; }

  // Queues a reply to datagram(i)'s source, from its local address.
  void queueReply(std::size_t i, const probe::ReplyText& text, std::size_t size);
  // Sends the queued replies and empties the queue. A reply the system
  // refuses (a full send buffer, a filtered destination) is dropped, as UDP
  // would drop it anyway; returns how many were dropped so.
  std::size_t sendQueued();

 private:
  // Room for an IP_PKTINFO and an IPV6_PKTINFO message.
  static constexpr std::size_t kControlSize = 128;
  // A probe is 18 bytes; anything longer than this is cut, and is not one.
  static constexpr std::size_t kPayloadSize = 32;

  struct Received {
    alignas(cmsghdr) std::array<unsigned char, kControlSize> control{};
    std::array<std::uint8_t, kPayloadSize> payload{};
    sockaddr_in6 peer{};  // an IPv4 socket's sockaddr_in fits in it
    unsigned interfaceIndex = 0;
    Datagram datagram;
  };
  struct Outgoing {
    alignas(cmsghdr) std::array<unsigned char, kControlSize> control{};
    probe::ReplyText text{};
    sockaddr_in6 peer{};
    socklen_t peerSize = 0;
  };

  void decode(std::size_t i, std::size_t size);

  int fd_ = -1;
  probe::IpAddress boundAddress_;
  std::array<Received, kBatch> received_{};
  std::array<Outgoing, kBatch> outgoing_{};
  std::array<iovec, kBatch> receiveVectors_{};
  std::array<iovec, kBatch> sendVectors_{};
  std::array<mmsghdr, kBatch> receiveHeaders_{};
  std::array<mmsghdr, kBatch> sendHeaders_{};
  std::size_t queued_ = 0;
};

}  // namespace responder
