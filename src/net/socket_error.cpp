#include "net/socket_error.h"

namespace net {

namespace {

struct Description {
  int code;
  const char* text;
};

// The short descriptions shown after the number. The resolver's other
// failures (11002, 11003, 11004) have none on purpose: the number alone is
// what the user sees for them.
constexpr Description kDescriptions[] = {
    {kWsaEintr, "Interrupted system call."},
    {kWsaEbadf, "Bad file number."},
    {kWsaEacces, "Access denied."},
    {kWsaEfault, "Bad address."},
    {kWsaEinval, "Invalid argument."},
    {kWsaEmfile, "Too many open files."},
    {kWsaEwouldblock, "Operation would block."},
    {kWsaEinprogress, "Operation now in progress."},
    {kWsaEalready, "Operation already in progress."},
    {kWsaEnotsock, "Socket operation on non-socket."},
    {kWsaEdestaddrreq, "Destination address required."},
    {kWsaEmsgsize, "Message too long."},
    {kWsaEprototype, "Protocol wrong type for socket."},
    {kWsaEnoprotoopt, "Bad protocol option."},
    {kWsaEprotonosupport, "Protocol not supported."},
    {kWsaEsocktnosupport, "Socket type not supported."},
    {kWsaEopnotsupp, "Operation not supported on socket."},
    {kWsaEpfnosupport, "Protocol family not supported."},
    {kWsaEafnosupport, "Address family not supported by protocol family."},
    {kWsaEaddrinuse, "Address already in use."},
    {kWsaEaddrnotavail, "Cannot assign requested address."},
    {kWsaEnetdown, "Network is down."},
    {kWsaEnetunreach, "Network is unreachable."},
    {kWsaEnetreset, "Net dropped connection or reset."},
    {kWsaEconnaborted, "Software caused connection abort."},
    {kWsaEconnreset, "Connection reset by peer."},
    {kWsaEnobufs, "No buffer space available."},
    {kWsaEisconn, "Socket is already connected."},
    {kWsaEnotconn, "Socket is not connected."},
    {kWsaEshutdown, "Cannot send or receive after socket is closed."},
    {kWsaEtimedout, "Connection timed out."},
    {kWsaEconnrefused, "Connection refused."},
    {kWsaEloop, "Too many levels of symbolic links."},
    {kWsaEnametoolong, "File name too long."},
    {kWsaEhostdown, "Host is down."},
    {kWsaEhostunreach, "No route to host."},
    {kWsaSysnotready, "Network subsystem is unavailable."},
    {kWsaVernotsupported, "Winsock version not supported."},
    {kWsaNotinitialised, "Winsock not started."},
    {kWsaHostNotFound, "Host not found."},
};

}  // namespace

std::string socketErrorDescription(int code) {
  for (const Description& entry : kDescriptions) {
    if (entry.code == code) return entry.text;
  }
  return {};
}

std::string socketErrorMessage(int code) {
  return "Socket Error # " + std::to_string(code) + "\r\n" + socketErrorDescription(code);
}

ESocketError::ESocketError(int code) : rtl::Exception(socketErrorMessage(code)), code_(code) {}

ECannotAllocateSocket::ECannotAllocateSocket() : rtl::Exception("Cannot allocate socket.") {}

EPackageSizeTooBig::EPackageSizeTooBig() : rtl::Exception("Package Size Too Big.") {}

ENotAllBytesSent::ENotAllBytesSent() : rtl::Exception("Not all bytes sent.") {}

ESocketLibraryError::ESocketLibraryError(const std::string& libraryFile,
                                         const std::string& description)
    : rtl::Exception("Error on loading Winsock2 library (" + libraryFile + "): " + description) {}

}  // namespace net
