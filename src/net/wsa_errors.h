#pragma once
// Winsock's error numbers the program can meet: one line each with the
// constant's name, the number, the short text shown after it, and the POSIX
// errno values of the same meaning (none for Winsock's own start-up and
// resolver failures). The constants, the texts and the Linux backend's errno
// mapping are all made from this one list. The resolver's other failures
// (11002, 11003, 11004) have no text on purpose: the number alone is what
// the user sees for them.
//
// X(name, number, text, errno...)
// clang-format off
#define NET_WSA_ERRORS(X)                                                        \
  X(kWsaEintr, 10004, "Interrupted system call.", EINTR)                         \
  X(kWsaEbadf, 10009, "Bad file number.", EBADF)                                 \
  X(kWsaEacces, 10013, "Access denied.", EACCES, EPERM /* a firewall rule */)    \
  X(kWsaEfault, 10014, "Bad address.", EFAULT)                                   \
  X(kWsaEinval, 10022, "Invalid argument.", EINVAL)                              \
  X(kWsaEmfile, 10024, "Too many open files.", EMFILE, ENFILE)                   \
  X(kWsaEwouldblock, 10035, "Operation would block.", EWOULDBLOCK)               \
  X(kWsaEinprogress, 10036, "Operation now in progress.", EINPROGRESS)           \
  X(kWsaEalready, 10037, "Operation already in progress.", EALREADY)             \
  X(kWsaEnotsock, 10038, "Socket operation on non-socket.", ENOTSOCK)            \
  X(kWsaEdestaddrreq, 10039, "Destination address required.", EDESTADDRREQ)      \
  X(kWsaEmsgsize, 10040, "Message too long.", EMSGSIZE)                          \
  X(kWsaEprototype, 10041, "Protocol wrong type for socket.", EPROTOTYPE)        \
  X(kWsaEnoprotoopt, 10042, "Bad protocol option.", ENOPROTOOPT)                 \
  X(kWsaEprotonosupport, 10043, "Protocol not supported.", EPROTONOSUPPORT)      \
  X(kWsaEsocktnosupport, 10044, "Socket type not supported.", ESOCKTNOSUPPORT)   \
  X(kWsaEopnotsupp, 10045, "Operation not supported on socket.", EOPNOTSUPP)     \
  X(kWsaEpfnosupport, 10046, "Protocol family not supported.", EPFNOSUPPORT)     \
  X(kWsaEafnosupport, 10047, "Address family not supported by protocol family.", \
    EAFNOSUPPORT)                                                                \
  X(kWsaEaddrinuse, 10048, "Address already in use.", EADDRINUSE)                \
  X(kWsaEaddrnotavail, 10049, "Cannot assign requested address.", EADDRNOTAVAIL) \
  X(kWsaEnetdown, 10050, "Network is down.", ENETDOWN)                           \
  X(kWsaEnetunreach, 10051, "Network is unreachable.", ENETUNREACH)              \
  X(kWsaEnetreset, 10052, "Net dropped connection or reset.", ENETRESET)         \
  X(kWsaEconnaborted, 10053, "Software caused connection abort.", ECONNABORTED)  \
  X(kWsaEconnreset, 10054, "Connection reset by peer.", ECONNRESET)              \
  X(kWsaEnobufs, 10055, "No buffer space available.", ENOBUFS, ENOMEM)           \
  X(kWsaEisconn, 10056, "Socket is already connected.", EISCONN)                 \
  X(kWsaEnotconn, 10057, "Socket is not connected.", ENOTCONN)                   \
  X(kWsaEshutdown, 10058, "Cannot send or receive after socket is closed.",      \
    ESHUTDOWN, EPIPE)                                                            \
  X(kWsaEtimedout, 10060, "Connection timed out.", ETIMEDOUT)                    \
  X(kWsaEconnrefused, 10061, "Connection refused.", ECONNREFUSED)                \
  X(kWsaEloop, 10062, "Too many levels of symbolic links.", ELOOP)               \
  X(kWsaEnametoolong, 10063, "File name too long.", ENAMETOOLONG)                \
  X(kWsaEhostdown, 10064, "Host is down.", EHOSTDOWN)                            \
  X(kWsaEhostunreach, 10065, "No route to host.", EHOSTUNREACH)                  \
  X(kWsaSysnotready, 10091, "Network subsystem is unavailable.")                 \
  X(kWsaVernotsupported, 10092, "Winsock version not supported.")                \
  X(kWsaNotinitialised, 10093, "Winsock not started.")                           \
  X(kWsaHostNotFound, 11001, "Host not found.")                                  \
  X(kWsaTryAgain, 11002, "")                                                     \
  X(kWsaNoRecovery, 11003, "")                                                   \
  X(kWsaNoData, 11004, "")
// clang-format on
