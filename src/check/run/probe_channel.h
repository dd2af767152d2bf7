#pragma once
// The check's one UDP socket, over the project's socket layer: send to the
// server, and wait for its answer or for a report about it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket.h"
#include "probe/ip_address.h"

namespace check {

struct ChannelEvent {
  enum class Kind { kDatagram, kTimeout, kRefused, kUnreachable, kProhibited };
  Kind kind = Kind::kTimeout;
  std::string bytes;  // kDatagram
  // Who sent the ICMP report (kRefused, kUnreachable, kProhibited), when the
  // system tells.
  std::optional<probe::IpAddress> offender;
};

// A datagram's text as the bytes the wire formats read.
inline std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class ProbeChannel {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // A socket of the family bound to the port (0: one the system picks), so
  // that its port is known before the first probe. Throws
  // ECannotAllocateSocket or ESocketError.
  ProbeChannel(probe::Family family, std::uint16_t fromPort);

  std::uint16_t localPort() const noexcept { return localPort_; }

  // One datagram. Throws ESocketError when the system does not send it (no
  // route, a family the socket cannot reach): nothing left the machine, so
  // that says nothing about the network.
  void send(const probe::Endpoint& to, std::string_view bytes);

  // The next datagram from the endpoint of the last send, or a report that it
  // was refused, cannot reach its host or network, or is forbidden (with who
  // sent the report, where the system names it), or kTimeout at the deadline.
  // Datagrams from anyone else are dropped. Failures of the socket throw
  // ESocketError.
  ChannelEvent receive(Deadline deadline);

  // As receive, for a datagram from `from` on a socket that sent nothing
  // there: what comes only through a pinhole someone else opened.
  ChannelEvent receiveFrom(const probe::Endpoint& from, Deadline deadline) {
    peer_ = from;
    return receive(deadline);
  }

  // Drops whatever is queued: a late or repeated answer to an earlier probe
  // must not pass for the answer to the next one.
  void drain();

  // Waits until one of the channels has something to read, or the deadline.
  // Throws ESocketError.
  static void waitForAny(std::span<ProbeChannel* const> channels, Deadline deadline);

 private:
  net::SocketLayer layer_;
  net::UdpSocket socket_;
  probe::Endpoint peer_{};
  std::uint16_t localPort_ = 0;
  std::vector<char> buffer_;
};

}  // namespace check
