#pragma once
// The one wait for an answer, for the window's client and the check alike:
// the next datagram from the peer, a refusal, or a router's word that the
// peer cannot be reached, whichever comes first, or the deadline.

#include <cstddef>
#include <optional>

#include "net/socket.h"

namespace net {

struct Reply {
  enum class Kind {
    kDatagram,     // size bytes in the buffer; truncated: the datagram was longer
    kTimeout,      // the deadline passed
    kRefused,      // ICMP port unreachable about the peer: report
    kUnreachable,  // a report that no answer can come (see endsWait): report
    kError,        // the socket failed: error, a Winsock number
  };
  Kind kind = Kind::kTimeout;
  std::size_t size = 0;
  bool truncated = false;
  IcmpReport report;
  int error = 0;
};

// Which reports other than a refusal end the wait: none (the window's client,
// for which the probe may still be answered), or those saying the peer
// cannot be reached (the check).
enum class ReportsThatEnd { kRefusalOnly, kUnreachableToo };

// Datagrams from anyone but the peer are dropped; with no peer (nothing sent
// yet) nothing counts and the wait runs to its deadline. A deadline already
// passed still takes what is queued.
Reply waitForReply(UdpSocket& socket, const std::optional<probe::Endpoint>& peer, void* buffer,
                   std::size_t capacity, UdpSocket::Deadline deadline, ReportsThatEnd ending);

// Whether a report says no answer can come: the host, its network or the port
// cannot be reached, or a firewall forbids it.
bool endsWait(IcmpReport::Kind kind);

}  // namespace net
