#pragma once
// What socket.cpp asks of the system, one implementation a platform
// (socket_posix.cpp, socket_winsock.cpp): thin calls, each returning 0 or a
// Winsock number. The system's own declarations come from here, so the
// portable code takes the socket addresses and addrinfo from one place
// (sockaddr.h).
// Addresses travel as sockaddr_storage holding a sockaddr_in or sockaddr_in6.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "net/sockaddr.h"
#include "net/socket.h"

namespace net::sys {

using Handle = UdpSocket::Handle;
inline constexpr Handle kNoHandle = -1;

// Starts and stops the system's socket layer (nothing to do on POSIX).
// startLayer throws ESocketLibraryError.
void startLayer();
void stopLayer() noexcept;

int resolve(const char* name, const addrinfo& hints, addrinfo*& answer);
void freeResolved(addrinfo* answer) noexcept;

// The length of the address the storage holds, by its family.
inline int addressLength(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6))
                                       : static_cast<int>(sizeof(sockaddr_in));
}

// A UDP socket of the family (AF_INET, or AF_INET6 for IPv6 alone) not
// inherited by child processes (on Linux also with ICMP reports and the
// kernel's receive times switched on); false when the system gives none.
bool openUdp(Handle& handle, int family);
void closeUdp(Handle handle) noexcept;  // shutdown for sending, then close
int setBroadcast(Handle handle, bool enabled);
// IP_TTL for AF_INET, IPV6_UNICAST_HOPS for AF_INET6.
int setHopLimit(Handle handle, int family, int hops);
// As net::reportsTimeExceeded.
bool reportsTimeExceeded() noexcept;
// The don't-fragment bit off (allowed) or on, for the socket's family
// (AF_INET or AF_INET6).
int setFragmenting(Handle handle, int family, bool allowed);
// The MTU of the route a connected socket sends on, as the system knows it.
int pathMtu(Handle handle, int family, int& mtu);
// IP_TOS or IPV6_TCLASS for what the socket sends, by its family; and the
// ancillary data that tells what each datagram arrived with.
int setTrafficClass(Handle handle, int family, std::uint8_t trafficClass);
int reportTrafficClass(Handle handle, int family);
int bind(Handle handle, const sockaddr_storage& local);
int localName(Handle handle, sockaddr_storage& local);
// Fixes the socket's peer, which sends nothing: the system picks the route
// and with it the local address.
int connect(Handle handle, const sockaddr_storage& remote);

// One datagram; a pending error left by a report about an earlier datagram
// does not fail it.
int sendTo(Handle handle, const void* data, std::size_t size, const sockaddr_storage& to,
           std::size_t& sent);
// As UdpSocket::waitReadable; reportQueued tells whether a report was queued
// when the wait ended (never on Windows, whose takeReport has none to take).
int waitReadable(Handle handle, UdpSocket::Deadline deadline, bool& readable, bool& reportQueued);
// Until any of the sockets can be read, or the deadline; as waitReadable.
int waitAnyReadable(std::span<const Handle> handles, UdpSocket::Deadline deadline, bool& readable);

// One datagram without blocking: size bytes are in buffer, truncated when the
// datagram was longer than capacity (the rest is gone). kWsaEwouldblock when
// nothing is queued, or when a report's error stood in the way (the datagrams
// behind it are read at the next call). On Windows a refusal comes here as
// kWsaEconnreset, with from naming the refused destination where the system
// tells (family 0 where not). trafficClass: the byte the datagram arrived
// with, -1 where the system did not tell. arrival: when the kernel took the
// datagram in, on the system (wall) clock; empty where it does not say.
int receiveFrom(Handle handle, void* buffer, std::size_t capacity, std::size_t& size,
                bool& truncated, sockaddr_storage& from, int& trafficClass,
                std::optional<std::chrono::system_clock::time_point>& arrival);

// One ICMP report as the system queued it.
struct Report {
  sockaddr_storage destination;  // of the datagram it is about
  sockaddr_storage offender;     // who sent it; family 0 when unknown
  std::uint8_t type;             // ICMP (or, for IPv6, ICMPv6) type and code
  std::uint8_t code;
};
// Takes the next queued report; false when none is queued (always on
// Windows, which tells refusals through receiveFrom instead).
bool takeReport(Handle handle, Report& report);

}  // namespace net::sys
