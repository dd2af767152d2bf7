#pragma once
// Socket-layer failures. Every backend reports Winsock's error numbers, so a
// message reads the same on every platform.

#include <string>

#include "net/wsa_errors.h"
#include "rtl/exception.h"

namespace net {

// Winsock error numbers the program can meet, as kWsa... constants.
#define NET_WSA_CONSTANT(name, number, ...) inline constexpr int name = number;
NET_WSA_ERRORS(NET_WSA_CONSTANT)
#undef NET_WSA_CONSTANT

#ifndef _WIN32
// The Winsock number of a POSIX errno value (the value itself for one without).
int wsaFromErrno(int error);
#endif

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

// A socket call's result as the layer gives it: 0, or the Winsock number
// it throws as ESocketError.
void check(int code);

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
