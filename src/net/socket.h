#pragma once
// A small RAII UDP socket over the system's socket layer. Plain error codes
// (Winsock numbers, 0 for success) here; the client turns them into exceptions.

#include <chrono>
#include <cstddef>
#include <cstdint>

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

// The system resolver's first IPv4 address for a name, or an error code
// (11001 for an unknown name; 11002..11004 for the other resolver failures).
int systemResolveIpv4(const char* name, std::uint32_t& address);

class UdpSocket {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  UdpSocket() = default;
  ~UdpSocket();  // shutdown for sending, then close
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // AF_INET, SOCK_DGRAM, protocol 0; never bound. Returns false when the
  // system gives no socket.
  bool open();
  bool isOpen() const noexcept;
  int setBroadcast(bool enabled);
  // The client never binds; test peers and tools that must listen do.
  int bind(const Ipv4Endpoint& local);

  // One datagram with flags 0; sent receives the count the system took.
  int sendTo(const Ipv4Endpoint& to, const void* data, std::size_t size, std::size_t& sent);

  // Waits until a datagram (or a reported error) can be read, or the deadline
  // passes (readable false, code 0). A deadline already passed still takes
  // what is queued. An interrupted wait resumes for the time left; any other
  // failure of the wait is its code.
  int waitReadable(Deadline deadline, bool& readable);

  // Reads one datagram without blocking. A datagram longer than capacity is
  // consumed and gives kWsaEmsgsize (with from set). A refused earlier
  // datagram to the endpoint `to` of the last successful sendTo gives
  // kWsaEconnreset; reports about other destinations are consumed silently.
  // kWsaEwouldblock: nothing is left to read (what woke the wait was such a
  // report); the caller waits again.
  int receiveFrom(void* buffer, std::size_t capacity, std::size_t& size, Ipv4Endpoint& from);

  // The local address and port the system assigned (after the first send).
  int localEndpoint(Ipv4Endpoint& local) const;

  void close() noexcept;

 private:
#ifdef _WIN32
  std::uintptr_t handle_ = ~std::uintptr_t{0};
#else
  int handle_ = -1;
#endif
  Ipv4Endpoint lastDestination_{};
};

}  // namespace net
