// The socket layer on Windows Sockets 2.2. ws2_32.dll is loaded when the
// first SocketLayer is created rather than imported, so that a system
// without it gets the program's own start-up failure box, not the loader's.
// WSAStartup and WSACleanup pair with the first and last SocketLayer.
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <string>

#include "net/socket.h"
#include "net/socket_error.h"
#include "rtl/system_message.h"

namespace net {

namespace {

constexpr char kLibraryFile[] = "ws2_32.dll";

struct Winsock {
  HMODULE library = nullptr;
  decltype(&::WSAStartup) startup = nullptr;
  decltype(&::WSACleanup) cleanup = nullptr;
  decltype(&::WSAGetLastError) lastError = nullptr;
  decltype(&::socket) socket = nullptr;
  decltype(&::setsockopt) setOption = nullptr;
  decltype(&::bind) bind = nullptr;
  decltype(&::sendto) sendTo = nullptr;
  decltype(&::recvfrom) receiveFrom = nullptr;
  decltype(&::select) select = nullptr;
  decltype(&::getsockname) localName = nullptr;
  decltype(&::shutdown) shutdown = nullptr;
  decltype(&::closesocket) closeSocket = nullptr;
  decltype(&::getaddrinfo) getAddressInfo = nullptr;
  decltype(&::freeaddrinfo) freeAddressInfo = nullptr;
};

// One thread uses the socket layer; the count needs no lock.
Winsock winsock;
int layerUsers = 0;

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
                        resolveFunction(l, "socket", table.socket) &&
                        resolveFunction(l, "setsockopt", table.setOption) &&
                        resolveFunction(l, "bind", table.bind) &&
                        resolveFunction(l, "sendto", table.sendTo) &&
                        resolveFunction(l, "recvfrom", table.receiveFrom) &&
                        resolveFunction(l, "select", table.select) &&
                        resolveFunction(l, "getsockname", table.localName) &&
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

SOCKET asSocket(std::uintptr_t handle) { return static_cast<SOCKET>(handle); }

// Byte order by hand: htons and friends live in the library too.
std::uint32_t swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
std::uint16_t swap16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = swap16(endpoint.port);
  address.sin_addr.s_addr = swap32(endpoint.address);
  return address;
}

Ipv4Endpoint fromSockaddr(const sockaddr_in& address) {
  return {swap32(address.sin_addr.s_addr), swap16(address.sin_port)};
}

int lastError() { return winsock.lastError(); }

}  // namespace

SocketLayer::SocketLayer() {
  if (layerUsers == 0) {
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
  ++layerUsers;
}

SocketLayer::~SocketLayer() {
  if (--layerUsers == 0) winsock.cleanup();
}

int systemResolveIpv4(const char* name, std::uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // getaddrinfo's codes are Winsock's (EAI_NONAME is WSAHOST_NOT_FOUND, 11001).
  if (const int error = winsock.getAddressInfo(name, nullptr, &hints, &found); error != 0) {
    return error;
  }
  int result = kWsaHostNotFound;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      address = fromSockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)).address;
      result = 0;
      break;
    }
  }
  winsock.freeAddressInfo(found);
  return result;
}

UdpSocket::~UdpSocket() { close(); }

bool UdpSocket::open() {
  const SOCKET handle = winsock.socket(AF_INET, SOCK_DGRAM, 0);
  if (handle == INVALID_SOCKET) return false;
  handle_ = static_cast<std::uintptr_t>(handle);
  return true;
}

bool UdpSocket::isOpen() const noexcept { return asSocket(handle_) != INVALID_SOCKET; }

int UdpSocket::setBroadcast(bool enabled) {
  const BOOL value = enabled ? TRUE : FALSE;
  if (winsock.setOption(asSocket(handle_), SOL_SOCKET, SO_BROADCAST,
                        reinterpret_cast<const char*>(&value), sizeof value) == SOCKET_ERROR) {
    return lastError();
  }
  return 0;
}

int UdpSocket::bind(const Ipv4Endpoint& local) {
  const sockaddr_in address = toSockaddr(local);
  if (winsock.bind(asSocket(handle_), reinterpret_cast<const sockaddr*>(&address),
                   sizeof address) == SOCKET_ERROR) {
    return lastError();
  }
  return 0;
}

int UdpSocket::sendTo(const Ipv4Endpoint& to, const void* data, std::size_t size,
                      std::size_t& sent) {
  const sockaddr_in address = toSockaddr(to);
  const int count =
      winsock.sendTo(asSocket(handle_), static_cast<const char*>(data), static_cast<int>(size), 0,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (count == SOCKET_ERROR) return lastError();
  sent = static_cast<std::size_t>(count);
  lastDestination_ = to;
  return 0;
}

int UdpSocket::waitReadable(Deadline deadline, bool& readable) {
  using namespace std::chrono;
  for (;;) {
    const auto left = std::max(Deadline::duration::zero(), deadline - steady_clock::now());
    // Rounded up, so that the wait does not end just short of the deadline.
    const auto micros = ceil<microseconds>(left).count();
    timeval timeout{};
    timeout.tv_sec = static_cast<long>(micros / 1000000);
    timeout.tv_usec = static_cast<long>(micros % 1000000);
    fd_set set;
    set.fd_count = 1;
    set.fd_array[0] = asSocket(handle_);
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

int UdpSocket::receiveFrom(void* buffer, std::size_t capacity, std::size_t& size,
                           Ipv4Endpoint& from) {
  size = 0;
  // The socket stays blocking (so do its sends); a zero wait tells whether
  // anything is queued.
  bool queued = false;
  if (const int error = waitReadable(std::chrono::steady_clock::now(), queued); error != 0) {
    return error;
  }
  if (!queued) return WSAEWOULDBLOCK;
  sockaddr_in address{};
  int length = sizeof address;
  const int count =
      winsock.receiveFrom(asSocket(handle_), static_cast<char*>(buffer), static_cast<int>(capacity),
                          0, reinterpret_cast<sockaddr*>(&address), &length);
  if (count != SOCKET_ERROR) {
    size = static_cast<std::size_t>(count);
    from = fromSockaddr(address);
    return 0;
  }
  const int error = lastError();
  switch (error) {
    case WSAEMSGSIZE:
      // The buffer holds the datagram's first bytes; the rest is gone.
      size = capacity;
      from = fromSockaddr(address);
      return error;
    case WSAECONNRESET:
      // An earlier datagram was refused (ICMP port unreachable), reported
      // here because the socket is not connected. Where the system names the
      // refused destination, a refusal of another one is only consumed.
      if (length >= static_cast<int>(sizeof address) && address.sin_family == AF_INET &&
          fromSockaddr(address) != lastDestination_) {
        return WSAEWOULDBLOCK;
      }
      return error;
    default:
      return error;
  }
}

int UdpSocket::localEndpoint(Ipv4Endpoint& local) const {
  sockaddr_in address{};
  int length = sizeof address;
  if (winsock.localName(asSocket(handle_), reinterpret_cast<sockaddr*>(&address), &length) ==
      SOCKET_ERROR) {
    return lastError();
  }
  local = fromSockaddr(address);
  return 0;
}

void UdpSocket::close() noexcept {
  if (!isOpen()) return;
  winsock.shutdown(asSocket(handle_), SD_SEND);
  winsock.closeSocket(asSocket(handle_));
  handle_ = static_cast<std::uintptr_t>(INVALID_SOCKET);
}

}  // namespace net
