#pragma once
// Socket-layer failures. Every backend reports Winsock's error numbers, so a
// message reads the same on every platform.

#include <string>

#include "rtl/exception.h"

namespace net {

// Winsock error numbers the program can meet.
inline constexpr int kWsaEintr = 10004;
inline constexpr int kWsaEacces = 10013;
inline constexpr int kWsaEfault = 10014;
inline constexpr int kWsaEinval = 10022;
inline constexpr int kWsaEmfile = 10024;
inline constexpr int kWsaEwouldblock = 10035;
inline constexpr int kWsaEmsgsize = 10040;
inline constexpr int kWsaEafnosupport = 10047;
inline constexpr int kWsaEaddrinuse = 10048;
inline constexpr int kWsaEaddrnotavail = 10049;
inline constexpr int kWsaEnetdown = 10050;
inline constexpr int kWsaEnetunreach = 10051;
inline constexpr int kWsaEconnreset = 10054;
inline constexpr int kWsaEnobufs = 10055;
inline constexpr int kWsaEhostunreach = 10065;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTryAgain = 11002;
inline constexpr int kWsaNoRecovery = 11003;
inline constexpr int kWsaNoData = 11004;

// The short description of a code, or "" when it has none.
std::string socketErrorDescription(int code);
// "Socket Error # <code>" CR LF "<description>".
std::string socketErrorMessage(int code);

class ESocketError : public rtl::Exception {
 public:
  explicit ESocketError(int code);
  int code() const noexcept { return code_; }
  const char* className() const noexcept override { return "ESocketError"; }

 private:
  int code_;
};

// The client's own failures, with fixed messages.
class ECannotAllocateSocket : public rtl::Exception {
 public:
  ECannotAllocateSocket();
  const char* className() const noexcept override { return "ECannotAllocateSocket"; }
};

class EPackageSizeTooBig : public rtl::Exception {
 public:
  EPackageSizeTooBig();
  const char* className() const noexcept override { return "EPackageSizeTooBig"; }
};

class ENotAllBytesSent : public rtl::Exception {
 public:
  ENotAllBytesSent();
  const char* className() const noexcept override { return "ENotAllBytesSent"; }
};

// The socket library could not be loaded or started:
// "Error on loading Winsock2 library (<file>): <system description>".
class ESocketLibraryError : public rtl::Exception {
 public:
  ESocketLibraryError(const std::string& libraryFile, const std::string& description);
  const char* className() const noexcept override { return "ESocketLibraryError"; }
};

}  // namespace net
