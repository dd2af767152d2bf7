// The system calls behind socket.cpp, on Windows Sockets 2.2. ws2_32.dll is
// loaded when the socket layer first starts rather than imported, so that a
// system without it gets the program's own start-up failure box, not the
// loader's. Winsock's errors are the program's numbers already.
// winsock2.h (through socket_system.h) must come before windows.h.
#include "net/socket_system.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <string>

#include "net/socket_error.h"
#include "rtl/system_message.h"

namespace net::sys {

namespace {

constexpr char kLibraryFile[] = "ws2_32.dll";

struct Winsock {
  HMODULE library = nullptr;
  decltype(&::WSAStartup) startup = nullptr;
  decltype(&::WSACleanup) cleanup = nullptr;
  decltype(&::WSAGetLastError) lastError = nullptr;
  decltype(&::WSASocketW) socket = nullptr;
  decltype(&::setsockopt) setOption = nullptr;
  decltype(&::getsockopt) getOption = nullptr;
  decltype(&::bind) bind = nullptr;
  decltype(&::sendto) sendTo = nullptr;
  decltype(&::recvfrom) receiveFrom = nullptr;
  decltype(&::select) select = nullptr;
  decltype(&::getsockname) localName = nullptr;
  decltype(&::connect) connect = nullptr;
  decltype(&::shutdown) shutdown = nullptr;
  decltype(&::closesocket) closeSocket = nullptr;
  decltype(&::getaddrinfo) getAddressInfo = nullptr;
  decltype(&::freeaddrinfo) freeAddressInfo = nullptr;
};

Winsock winsock;

template <class Function>
bool resolveFunction(HMODULE library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return function != nullptr;
}

// Loads the library and its functions; the system's error code on failure.
DWORD loadWinsock(Winsock& table) {
  table.library = LoadLibraryA(kLibraryFile);
  if (table.library == nullptr) {
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_MOD_NOT_FOUND;
  }
  const HMODULE l = table.library;
  const bool complete = resolveFunction(l, "WSAStartup", table.startup) &&
                        resolveFunction(l, "WSACleanup", table.cleanup) &&
                        resolveFunction(l, "WSAGetLastError", table.lastError) &&
                        resolveFunction(l, "WSASocketW", table.socket) &&
                        resolveFunction(l, "setsockopt", table.setOption) &&
                        resolveFunction(l, "getsockopt", table.getOption) &&
                        resolveFunction(l, "bind", table.bind) &&
                        resolveFunction(l, "sendto", table.sendTo) &&
                        resolveFunction(l, "recvfrom", table.receiveFrom) &&
                        resolveFunction(l, "select", table.select) &&
                        resolveFunction(l, "getsockname", table.localName) &&
                        resolveFunction(l, "connect", table.connect) &&
                        resolveFunction(l, "shutdown", table.shutdown) &&
                        resolveFunction(l, "closesocket", table.closeSocket) &&
                        resolveFunction(l, "getaddrinfo", table.getAddressInfo) &&
                        resolveFunction(l, "freeaddrinfo", table.freeAddressInfo);
  if (complete) return 0;
  // Never 0 here: 0 would read as a library that loaded.
  DWORD error = GetLastError();
  if (error == 0) error = ERROR_PROC_NOT_FOUND;
  FreeLibrary(table.library);
  table = Winsock{};
  return error;
}

SOCKET asSocket(Handle handle) { return static_cast<SOCKET>(handle); }

int lastError() { return winsock.lastError(); }

}  // namespace

void startLayer() {
  // Loaded once and kept to exit: unloading ws2_32 and loading it again in
  // one process leaves its sockets unusable (seen under wine).
  if (winsock.library == nullptr) {
    if (const DWORD error = loadWinsock(winsock); error != 0) {
      throw ESocketLibraryError(kLibraryFile, rtl::systemMessage(error));
    }
  }
  WSADATA data{};
  if (const int error = winsock.startup(MAKEWORD(2, 2), &data); error != 0) {
    throw ESocketLibraryError(kLibraryFile, rtl::systemMessage(static_cast<DWORD>(error)));
  }
}

void stopLayer() noexcept { winsock.cleanup(); }

int resolve(const char* name, const addrinfo& hints, addrinfo*& answer) {
  // getaddrinfo's codes are Winsock's (EAI_NONAME is WSAHOST_NOT_FOUND, 11001).
  return winsock.getAddressInfo(name, nullptr, &hints, &answer);
}

void freeResolved(addrinfo* answer) noexcept { winsock.freeAddressInfo(answer); }

bool openUdp(Handle& handle, int family) {
  // Not inherited: the socket must not leak into a program started from ours.
  SOCKET socket = winsock.socket(family, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET && lastError() == WSAEINVAL) {
    // Systems before Windows 7 SP1 know no such flag: clear the handle's.
    socket = winsock.socket(family, SOCK_DGRAM, 0, nullptr, 0, 0);
    // A SOCKET is a kernel handle kept in an integer; the call wants it back.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto handleOfSocket = reinterpret_cast<HANDLE>(socket);
    if (socket != INVALID_SOCKET && !SetHandleInformation(handleOfSocket, HANDLE_FLAG_INHERIT, 0)) {
      winsock.closeSocket(socket);
      return false;
    }
  }
  if (socket == INVALID_SOCKET) return false;
  // IPv6 alone, as Windows has it by default; said, so that no setting of
  // the system's changes it.
  const DWORD on = 1;
  if (family == AF_INET6 &&
      winsock.setOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on),
                        sizeof on) == SOCKET_ERROR) {
    winsock.closeSocket(socket);
    return false;
  }
  handle = static_cast<Handle>(socket);
  return true;
}

void closeUdp(Handle handle) noexcept {
  winsock.shutdown(asSocket(handle), SD_SEND);
  winsock.closeSocket(asSocket(handle));
}

int setBroadcast(Handle handle, bool enabled) {
  const BOOL value = enabled ? TRUE : FALSE;
  if (winsock.setOption(asSocket(handle), SOL_SOCKET, SO_BROADCAST,
                        reinterpret_cast<const char*>(&value), sizeof value) == SOCKET_ERROR) {
    return lastError();
  }
  return 0;
}

int setHopLimit(Handle handle, int family, int hops) {
  const DWORD value = static_cast<DWORD>(hops);
  const int level = family == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
  // Winsock gives both families' options one number; the level tells them apart.
  static_assert(IPV6_UNICAST_HOPS == IP_TTL);
  const int name = IP_TTL;
  if (winsock.setOption(asSocket(handle), level, name, reinterpret_cast<const char*>(&value),
                        sizeof value) == SOCKET_ERROR) {
    return lastError();
  }
  return 0;
}

// A UDP socket learns of refusals only (WSAECONNRESET); a router's
// time-exceeded report never reaches it.
bool reportsTimeExceeded() noexcept { return false; }

int setFragmenting(Handle handle, int family, bool allowed) {
  const DWORD value = allowed ? FALSE : TRUE;
  const int level = family == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
  static_assert(IPV6_DONTFRAG == IP_DONTFRAGMENT);
  const int option = IP_DONTFRAGMENT;
  if (winsock.setOption(asSocket(handle), level, option, reinterpret_cast<const char*>(&value),
                        sizeof value) == SOCKET_ERROR) {
    return lastError();
  }
  return 0;
}

int pathMtu(Handle handle, int family, int& mtu) {
  // Windows 10 (1703) and later; older systems refuse the option.
  DWORD value = 0;
  int length = sizeof value;
  const int level = family == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
  const int option = family == AF_INET6 ? IPV6_MTU : IP_MTU;
  if (winsock.getOption(asSocket(handle), level, option, reinterpret_cast<char*>(&value),
                        &length) == SOCKET_ERROR) {
    return lastError();
  }
  mtu = static_cast<int>(value);
  return 0;
}

// Windows takes IP_TOS and sends unmarked all the same (only its QoS
// policies mark traffic), and tells no received TOS through recvfrom: say so
// rather than pretend.
int setTrafficClass(Handle, int, std::uint8_t) { return WSAEOPNOTSUPP; }
int reportTrafficClass(Handle, int) { return WSAEOPNOTSUPP; }

int bind(Handle handle, const sockaddr_storage& local) {
  if (winsock.bind(asSocket(handle), reinterpret_cast<const sockaddr*>(&local),
                   addressLength(local)) == SOCKET_ERROR) {
    return lastError();
  }
  return 0;
}

int connect(Handle handle, const sockaddr_storage& remote) {
  if (winsock.connect(asSocket(handle), reinterpret_cast<const sockaddr*>(&remote),
                      addressLength(remote)) == SOCKET_ERROR) {
    return lastError();
  }
  return 0;
}

int localName(Handle handle, sockaddr_storage& local) {
  int length = sizeof local;
  if (winsock.localName(asSocket(handle), reinterpret_cast<sockaddr*>(&local), &length) ==
      SOCKET_ERROR) {
    return lastError();
  }
  return 0;
}

// Windows keeps no pending error for a send to meet: one call.
int sendTo(Handle handle, const void* data, std::size_t size, const sockaddr_storage& to,
           std::size_t& sent) {
  const int count =
      winsock.sendTo(asSocket(handle), static_cast<const char*>(data), static_cast<int>(size), 0,
                     reinterpret_cast<const sockaddr*>(&to), addressLength(to));
  if (count == SOCKET_ERROR) return lastError();
  sent = static_cast<std::size_t>(count);
  return 0;
}

namespace {

// select() on the sockets (at most FD_SETSIZE) until one can be read or the
// deadline passes.
int selectReadable(std::span<const Handle> handles, UdpSocket::Deadline deadline, bool& readable) {
  if (handles.size() > FD_SETSIZE) return WSAEINVAL;
  using namespace std::chrono;
  for (;;) {
    const auto left =
        std::max(UdpSocket::Deadline::duration::zero(), deadline - steady_clock::now());
    // Rounded up, so that the wait does not end just short of the deadline.
    const auto micros = ceil<microseconds>(left).count();
    timeval timeout{};
    timeout.tv_sec = static_cast<long>(micros / 1000000);
    timeout.tv_usec = static_cast<long>(micros % 1000000);
    fd_set set;
    set.fd_count = static_cast<u_int>(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) set.fd_array[i] = asSocket(handles[i]);
    // The first argument is ignored on Windows.
    const int ready = winsock.select(0, &set, nullptr, nullptr, &timeout);
    if (ready == SOCKET_ERROR) {
      const int error = lastError();
      if (error == WSAEINTR) continue;
      return error;
    }
    readable = ready > 0;
    return 0;
  }
}

}  // namespace

int waitReadable(Handle handle, UdpSocket::Deadline deadline, bool& readable, bool& reportQueued) {
  reportQueued = false;  // refusals come through receiveFrom
  return selectReadable({&handle, 1}, deadline, readable);
}

int waitAnyReadable(std::span<const Handle> handles, UdpSocket::Deadline deadline, bool& readable) {
  return selectReadable(handles, deadline, readable);
}

// Windows' receive stamps (SIO_TIMESTAMPING, read through WSARecvMsg) come
// from network cards that make them: not asked for, the time after the
// receive stands in.
int receiveFrom(Handle handle, void* buffer, std::size_t capacity, std::size_t& size,
                bool& truncated, sockaddr_storage& from, int& trafficClass,
                std::optional<std::chrono::system_clock::time_point>& arrival) {
  trafficClass = -1;
  arrival.reset();
  // The socket stays blocking (so do its sends): a wait that has passed
  // already tells whether anything is queued.
  bool queued = false;
  if (const int error = selectReadable({&handle, 1}, std::chrono::steady_clock::now(), queued)) {
    return error;
  }
  if (!queued) return WSAEWOULDBLOCK;
  int length = sizeof from;
  const int count =
      winsock.receiveFrom(asSocket(handle), static_cast<char*>(buffer), static_cast<int>(capacity),
                          0, reinterpret_cast<sockaddr*>(&from), &length);
  if (count != SOCKET_ERROR) {
    size = static_cast<std::size_t>(count);
    return 0;
  }
  const int error = lastError();
  switch (error) {
    case WSAEMSGSIZE:
      // The buffer holds the datagram's first bytes; the rest is gone.
      size = capacity;
      truncated = true;
      return 0;
    case WSAECONNRESET:
      // An earlier datagram was refused (ICMP port unreachable), told here
      // because the socket is not connected. Whom it names is the caller's.
      if (length < static_cast<int>(sizeof(sockaddr_in))) from = {};
      return error;
    case WSAENETRESET:
      // A TTL-expired report, where the system is set to tell them: no
      // failure of the receive.
      return WSAEWOULDBLOCK;
    default:
      return error;
  }
}

bool takeReport(Handle, Report&) { return false; }

}  // namespace net::sys
