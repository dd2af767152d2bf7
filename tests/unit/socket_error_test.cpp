/*
 * Checks the text of net's socket exceptions. ESocketError puts "Socket Error # " and the code
 * before a CR LF and the code's description. The other classes carry fixed or composed messages,
 * and each reports its own class name.
 */
#include "net/socket_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MessageCase {
  int code;
  std::string message;
};

TEST(SocketErrorTest, MessageIsNumberCrLfDescription) {
  const MessageCase cases[] = {
      {11001, "Socket Error # 11001\r\nHost not found."},
      {10040, "Socket Error # 10040\r\nMessage too long."},
      {10054, "Socket Error # 10054\r\nConnection reset by peer."},
      {10013, "Socket Error # 10013\r\nAccess denied."},
      {10065, "Socket Error # 10065\r\nNo route to host."},
      // The resolver's other failures and unknown codes: the number alone.
      {11002, "Socket Error # 11002\r\n"},
      {11003, "Socket Error # 11003\r\n"},
      {11004, "Socket Error # 11004\r\n"},
      {0, "Socket Error # 0\r\n"},
      {-1, "Socket Error # -1\r\n"},
      {12345, "Socket Error # 12345\r\n"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.code);
    const net::ESocketError error(c.code);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), c.message);
    // what() is checked to give exactly the same text as message(), CR LF included.
    EXPECT_STREQ(error.what(), c.message.c_str());
    EXPECT_STREQ(error.className(), "ESocketError");
  }
}

TEST(SocketErrorTest, FixedMessages) {
  EXPECT_EQ(net::ECannotAllocateSocket().message(), "Cannot allocate socket.");
  EXPECT_EQ(net::EPackageSizeTooBig().message(), "Package Size Too Big.");
  EXPECT_EQ(net::ENotAllBytesSent().message(), "Not all bytes sent.");
  // ESocketLibraryError composes its text from the library name in parentheses and the system's
  // description after a colon.
  EXPECT_EQ(
      net::ESocketLibraryError("WS2_32.DLL", "The specified module could not be found.").message(),
      "Error on loading Winsock2 library (WS2_32.DLL): The specified module could not be "
      "found.");
  // Each class returns its own name here, not that of a base class.
  EXPECT_STREQ(net::ECannotAllocateSocket().className(), "ECannotAllocateSocket");
  EXPECT_STREQ(net::EPackageSizeTooBig().className(), "EPackageSizeTooBig");
  EXPECT_STREQ(net::ENotAllBytesSent().className(), "ENotAllBytesSent");
  EXPECT_STREQ(net::ESocketLibraryError("a", "b").className(), "ESocketLibraryError");
}

}  // namespace
