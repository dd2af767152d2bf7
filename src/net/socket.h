#pragma once
// A small RAII UDP socket over the system's socket layer. A receive says what
// it found (a datagram from whom, a refusal, an ICMP report, a failure);
// failures are Winsock numbers (0 for success), which only the window's
// client turns into exceptions.
//
// The state, the checks and the rules live in socket.cpp, once for every
// platform; socket_posix.cpp and socket_winsock.cpp only call the system
// (their interface: socket_system.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "probe/ip_address.h"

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
int systemResolve(const char* name, std::optional<probe::Family> family, probe::IpAddress& address);

// Whether the system hands a UDP socket a router's ICMP time-exceeded report
// about a datagram it sent, with the router's address: Linux does; Windows
// keeps them from the program.
bool reportsTimeExceeded() noexcept;

// What an ICMP error report said about a datagram the socket sent. The kinds
// name what a report means, not ICMP's numbers: ICMPv4's and ICMPv6's reports
// are filed under the same kinds.
struct IcmpReport {
  enum class Kind {
    kNone,                 // no report
    kPortUnreachable,      // the host said nothing listens on the port (a refusal)
    kHostUnreachable,      // a router found no way to the host
    kNetUnreachable,       // a router found no way to the host's network
    kProhibited,           // administratively prohibited: a firewall forbids it
    kTimeExceeded,         // the datagram's TTL ran out on the way
    kFragmentationNeeded,  // too big for a link on the way, and not to be cut up
    kOther,                // any other ICMP error
  };
  Kind kind = Kind::kNone;
  probe::Endpoint destination;  // where the datagram the report is about went
  // The host or router that sent the report; empty where the system does not
  // tell (Windows names no one).
  std::optional<probe::IpAddress> offender;
  friend bool operator==(const IcmpReport&, const IcmpReport&) = default;
};

// What one receive found.
struct Receipt {
  enum class Kind {
    kDatagram,  // size bytes in the buffer, from `from`; truncated: it was longer
    kNothing,   // nothing to read (what woke a wait was a report about another destination)
    kRefused,   // the last destination refused (ICMP port unreachable): report
    kReport,    // another ICMP report about the last destination: report
    kError,     // the system call failed: error, a Winsock number
  };
  Kind kind = Kind::kNothing;
  std::size_t size = 0;
  bool truncated = false;
  probe::Endpoint from;
  IcmpReport report;
  int error = 0;
  // kDatagram on a socket that reports it: the traffic class byte (IPv4's
  // TOS, IPv6's traffic class; the DSCP in its six high bits) the datagram
  // arrived with; empty where the system does not tell.
  std::optional<std::uint8_t> trafficClass;
  // kDatagram: when it arrived, on the steady clock. The kernel's time
  // where the system stamps what it receives (Linux), so that a wait in the
  // program does not add to a round trip; else the time taken at once after
  // the receive. (Linux starts stamping shortly after the first socket of
  // the system asks; a datagram that came before reads as stamped when read.)
  enum class Timing { kKernel, kAfterReceive };
  std::chrono::steady_clock::time_point receivedAt{};
  Timing timing = Timing::kAfterReceive;
};

// Whether what a socket sends may be cut into fragments.
enum class Fragmenting {
  // No don't-fragment bit: a datagram too large for a link is fragmented,
  // by this host or by a router on the way.
  kAllowed,
  // The don't-fragment bit, whatever path MTU the system has learned: a
  // router that cannot forward the datagram whole drops it, and should say
  // so (ICMP fragmentation needed, ICMPv6 packet too big). A datagram larger
  // than the local link fails at the send.
  kForbidden,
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
  bool open(probe::Family family = probe::Family::kIpv4);
  bool isOpen() const noexcept;
  int setBroadcast(bool enabled);
  // The TTL (IPv4) or hop limit (IPv6) of the datagrams it sends, 1 to 255.
  int setHopLimit(int hops);
  int setFragmenting(Fragmenting fragmenting);
  // Port 0 takes the system's choice, though never a source port the
  // responder refuses (probe::isRefusedSourcePort): given one, the socket is
  // replaced by a fresh one with the same options, bound anew (a failure
  // there closes it). A socket not bound before its first send is bound so,
  // on the wildcard address, and keeps that port while open.
  int bind(const probe::Endpoint& local);
  // Marks every datagram sent with the traffic class byte. kWsaEopnotsupp
  // where the system does not let a program mark its traffic (Windows, which
  // takes the option and sends unmarked).
  int setTrafficClass(std::uint8_t trafficClass);
  // Receipts tell the traffic class each datagram arrived with from now on.
  // kWsaEopnotsupp where the system cannot tell (Windows).
  int reportTrafficClass();

  // One datagram with flags 0; sent receives the count the system took. A
  // report pending from an earlier datagram does not fail it. The first send
  // of a socket not bound binds it (see bind).
  int sendTo(const probe::Endpoint& to, const void* data, std::size_t size, std::size_t& sent);

  // Waits until a datagram (or a report) can be read, or the deadline
  // passes (readable false, code 0). A deadline already passed still takes
  // what is queued. An interrupted wait resumes for the time left; any other
  // failure of the wait is its code.
  int waitReadable(Deadline deadline, bool& readable);

  // Reads one datagram, or one report, without blocking. A refusal of a
  // datagram to the destination of the last successful sendTo comes before
  // any datagram queued behind it; the newest other report about that
  // destination comes after the datagrams queued with it (Linux tells every
  // kind with its offender; Windows only refusals, without one). Reports
  // about other destinations are dropped. A datagram longer than capacity is
  // consumed, cut to capacity, and marked truncated.
  Receipt receive(void* buffer, std::size_t capacity);

  // The local address and port the system assigned (after the first send).
  int localEndpoint(probe::Endpoint& local) const;

  void close() noexcept;

 private:
  friend int waitAnyReadable(std::span<UdpSocket* const> sockets, Deadline deadline,
                             bool& readable);

  // What was set on the socket, for a replacement of it (see bind).
  struct Settings {
    std::optional<bool> broadcast;
    std::optional<int> hopLimit;
    std::optional<Fragmenting> fragmenting;
    std::optional<std::uint8_t> trafficClass;
    bool reportTrafficClass = false;
  };
  int apply(const Settings& settings);

  // Takes every queued report into pending_: the newest about the last
  // destination, a refusal before any other kind.
  void takeReports();
  // The pending report as the receipt that tells it (kNothing when none).
  Receipt pendingReceipt();

  Handle handle_ = -1;
  probe::Family family_ = probe::Family::kIpv4;
  Settings settings_{};
  bool bound_ = false;
  probe::Endpoint lastDestination_{};
  IcmpReport pending_{};
  // The last call was a wait that woke with a datagram and no report queued.
  bool reportsSeenEmpty_ = false;
};

// One wait over several open sockets: until any of them can be read (a
// datagram or a report), or the deadline (readable false, code 0). As
// waitReadable otherwise.
int waitAnyReadable(std::span<UdpSocket* const> sockets, UdpSocket::Deadline deadline,
                    bool& readable);

}  // namespace net
