/*
 * Turns Winsock error numbers into text and exceptions. A table built from NET_WSA_ERRORS supplies
 * each number's description, socketErrorMessage joins the number with it, and ESocketError carries
 * that message with the code. check throws for any nonzero result.
 */
#include "net/socket_error.h"

namespace net {

namespace {

struct Description {
  int code;
  const char* text;
};

// Built from the same list as the kWsa constants, so every number listed there has its text here.
constexpr Description kDescriptions[] = {
#define NET_WSA_DESCRIPTION(name, number, text, ...) {number, text},
    NET_WSA_ERRORS(NET_WSA_DESCRIPTION)
#undef NET_WSA_DESCRIPTION
};

}  // namespace

std::string socketErrorDescription(int code) {
  // Linear scan; the first entry with a matching code wins.
  for (const Description& entry : kDescriptions) {
    if (entry.code == code) return entry.text;
  }
  return {};
}

std::string socketErrorMessage(int code) {
  // An unlisted code such as 12345 gives "Socket Error # 12345" CR LF with nothing after it.
  return "Socket Error # " + std::to_string(code) + "\r\n" + socketErrorDescription(code);
}

ESocketError::ESocketError(int code) : rtl::Exception(socketErrorMessage(code)), code_(code) {}

ECannotAllocateSocket::ECannotAllocateSocket() : rtl::Exception("Cannot allocate socket.") {}

EPackageSizeTooBig::EPackageSizeTooBig() : rtl::Exception("Package Size Too Big.") {}

ENotAllBytesSent::ENotAllBytesSent() : rtl::Exception("Not all bytes sent.") {}

ESocketLibraryError::ESocketLibraryError(const std::string& libraryFile,
                                         const std::string& description)
    : rtl::Exception("Error on loading Winsock2 library (" + libraryFile + "): " + description) {}

void check(int code) {
  if (code != 0) throw ESocketError(code);
}

}  // namespace net
