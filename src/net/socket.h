#pragma once
// A small RAII UDP socket over the system's socket layer. Plain error codes
// (Winsock numbers, 0 for success) here; the client turns them into exceptions.
//
// The state, the checks and the rules live in socket.cpp, once for every
// platform; socket_posix.cpp and socket_winsock.cpp only call the system
// (their interface: socket_system.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/endpoint.h"

namespace net {

// Keeps the system's socket layer started while any instance lives. Creating
// the first one starts it (WSAStartup 2.2 on Windows) and throws
// ESocketLibraryError when that fails; destroying the last one cleans it up.
class SocketLayer {
 public:
  SocketLayer();
  ~SocketLayer();
  SocketLayer(const SocketLayer&) = delete;
  SocketLayer& operator=(const SocketLayer&) = delete;
};

// The system resolver's first address of the family for a name; with no
// family, its first IPv4 address, else its first IPv6 one. 0 or an error code
// (11001 for an unknown name or one without such an address; 11002..11004 for
// the other resolver failures).
int systemResolve(const char* name, std::optional<Family> family, IpAddress& address);

// What an ICMP error report said about a datagram the socket sent. The kinds
// name what a report means, not ICMP's numbers: ICMPv4's and ICMPv6's reports
// are filed under the same kinds.
struct IcmpReport {
  enum class Kind {
    kNone,                 // no report
    kPortUnreachable,      // the host said nothing listens on the port (a refusal)
    kHostUnreachable,      // a router found no way to the host (also: filtered)
    kNetUnreachable,       // a router found no way to the host's network
    kTimeExceeded,         // the datagram's TTL ran out on the way
    kFragmentationNeeded,  // too big for a link on the way, and not to be cut up
    kOther,                // any other ICMP error
  };
  Kind kind = Kind::kNone;
  Endpoint destination;  // where the datagram the report is about went
  // The host or router that sent the report; empty where the system does not
  // tell (Windows names no one).
  std::optional<IpAddress> offender;
};

class UdpSocket {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // A file descriptor on POSIX, a SOCKET on Windows; -1 (INVALID_SOCKET) for none.
  using Handle = std::intptr_t;

  UdpSocket() = default;
  ~UdpSocket();  // shutdown for sending, then close
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // AF_INET (or AF_INET6, IPv6 only), SOCK_DGRAM, protocol 0; never bound;
  // not inherited by programs started from this one. Returns false when the
  // system gives no socket. An open socket stays as it is.
  bool open(Family family = Family::kIpv4);
  bool isOpen() const noexcept;
  int setBroadcast(bool enabled);
  // The client never binds; test peers and tools that must listen do.
  int bind(const Endpoint& local);

  // One datagram with flags 0; sent receives the count the system took. A
  // report pending from an earlier datagram does not fail it.
  int sendTo(const Endpoint& to, const void* data, std::size_t size, std::size_t& sent);

  // Waits until a datagram (or a report) can be read, or the deadline
  // passes (readable false, code 0). A deadline already passed still takes
  // what is queued. An interrupted wait resumes for the time left; any other
  // failure of the wait is its code.
  int waitReadable(Deadline deadline, bool& readable);

  // Reads one datagram without blocking. A datagram longer than capacity is
  // consumed and gives kWsaEmsgsize (with from set). A refusal (ICMP port
  // unreachable) of a datagram to the destination of the last successful
  // sendTo gives kWsaEconnreset; every other report, and any report about
  // another destination, is consumed without an error (see takeIcmpReport).
  // kWsaEwouldblock: nothing is left to read (what woke the wait was such a
  // report); the caller waits again.
  int receiveFrom(void* buffer, std::size_t capacity, std::size_t& size, Endpoint& from);

  // The newest ICMP report about the last destination (kind kNone when there
  // was none), taking any report still queued; reports about other
  // destinations are dropped. Reading it forgets it, as do a send to another
  // destination and close(). For callers that tell "refused" from
  // "unreachable"; the window's client looks only at refusals. Linux tells
  // every kind with its offender; Windows only refusals, without one.
  IcmpReport takeIcmpReport();

  // The local address and port the system assigned (after the first send).
  int localEndpoint(Endpoint& local) const;

  void close() noexcept;

 private:
  // Takes every queued report; true when one is a refusal of the last
  // destination.
  bool takeReports();

  Handle handle_ = -1;
  Endpoint lastDestination_{};
  IcmpReport lastReport_{};
  // The last call was a wait that woke with a datagram and no report queued.
  bool reportsSeenEmpty_ = false;
};

}  // namespace net
