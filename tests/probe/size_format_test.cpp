/*
 * Tests the size probe. formatSizeRequest writes a request of exactly size bytes that asks for a
 * reply of replySize bytes. formatSizeReply writes that reply, and both parsers accept only those
 * exact layouts. The cases fix the bounds: a request of 576 to 8000 bytes and a reply of 64 bytes
 * up to the request size. Outside them, isValidSizeRequest is false and both formatters throw
 * std::out_of_range.
 */
#include "probe/size_format.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "wire_text.h"

namespace {

using probe::SizeReply;
using probe::SizeRequest;
using namespace probetest;

// The formatter writes into a fixed SizeText buffer and returns the bytes used; only that prefix
// becomes the string.
std::string requestText(const SizeRequest& request) {
  probe::SizeText out;
  return std::string(out.data(), probe::formatSizeRequest(request, out));
}

std::string replyText(const SizeRequest& request) {
  probe::SizeText out;
  return std::string(out.data(), probe::formatSizeReply(request, out));
}

TEST(SizeTest, RequestsAndRepliesRoundTripAtTheirExactSizes) {
  // The list spans the bounds: requests of 576 and 8000 bytes, replies of 64 bytes and replies
  // equal to the request, and tokens of 0 and all ones.
  const std::vector<SizeRequest> requests = {
      {576, 64, 0},    {576, 576, 1},   {1200, 1200, 0x0123456789abcdefULL},
      {1472, 64, 2},   {1500, 1473, 3}, {4000, 4000, ~0ULL},
      {8000, 8000, 4}, {8000, 100, 5},
  };
  for (const SizeRequest& request : requests) {
    const std::string sent = requestText(request);
    EXPECT_EQ(sent.size(), request.size);
    EXPECT_EQ(probe::parseSizeRequest(bytesOf(sent)), request) << sent.substr(0, 40);

    const std::string reply = replyText(request);
    EXPECT_EQ(reply.size(), request.replySize) << "exactly the size asked for";
    EXPECT_LE(reply.size(), sent.size()) << "never larger than the request";
    // The reply line carries the request size and token but not the reply size, so replySize must
    // come from the datagram's own length.
    EXPECT_EQ(probe::parseSizeReply(bytesOf(reply)),
              (SizeReply{request.size, request.replySize, request.token}));
  }
}

TEST(SizeTest, LayoutIsTheLineThenDots) {
  const std::string request = requestText({600, 100, 0xfedcba9876543210ULL});
  // The line is 37 bytes: "DARED SIZE 600 100 " is 19, the token as 16 lower-case hex digits, then
  // CRLF. That leaves 563 dots; the 27-byte reply line leaves 73 dots to make 100.
  const std::string line = "DARED SIZE 600 100 fedcba9876543210\r\n";
  EXPECT_EQ(request, line + std::string(600 - line.size(), '.'));
  const std::string reply = replyText({600, 100, 0xfedcba9876543210ULL});
  const std::string replyLine = "SIZE 600 fedcba9876543210\r\n";
  EXPECT_EQ(reply, replyLine + std::string(100 - replyLine.size(), '.'));
}

TEST(SizeTest, SizesOutsideTheBoundsAreNotMade) {
  struct Case {
    std::size_t size;
    std::size_t replySize;
  };
  // Each case breaks one bound: 575 and 8001 fall outside the request range, 63 is below the least
  // reply, 1201 exceeds its request, and 0 fails both.
  const std::vector<Case> cases = {
      {575, 64}, {8001, 64}, {0, 0}, {1200, 63}, {1200, 1201}, {576, 0},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(probe::isValidSizeRequest(c.size, c.replySize)) << c.size << " " << c.replySize;
    probe::SizeText out;
    EXPECT_THROW(probe::formatSizeRequest({c.size, c.replySize, 1}, out), std::out_of_range);
    EXPECT_THROW(probe::formatSizeReply({c.size, c.replySize, 1}, out), std::out_of_range);
  }
}

TEST(SizeTest, RequestRejections) {
  const std::string request = requestText({1200, 1000, 0x0123456789abcdefULL});
  // Every case below starts from the same valid 1200-byte request asking for 1000, with one edit
  // applied through editedKeepingSize.
  const auto edited = [&](std::string_view from, std::string_view to) {
    return editedKeepingSize(request, from, to);
  };
  struct Case {
    const char* name;
    std::string datagram;
  };
  // The last two cases keep the header's N equal to the datagram length: 575 bytes and 8001 bytes
  // (37-byte line plus 7964 dots), so only the bounds reject them.
  const std::vector<Case> cases = {
      {"N other than its size", edited("SIZE 1200 ", "SIZE 1201 ")},
      {"N with a leading zero", edited("SIZE 1200 ", "SIZE 01200 ")},
      {"M larger than N", edited(" 1000 ", " 1201 ")},
      {"M below the least reply", edited(" 1000 ", " 63 ")},
      {"M with a leading zero", edited(" 1000 ", " 01000 ")},
      {"M missing", edited(" 1000 ", " ")},
      {"two blanks", edited(" 1000 ", "  1000 ")},
      {"nonce upper case", edited("0123456789abcdef", "0123456789ABCDEF")},
      {"nonce one digit long", edited("0123456789abcdef", "0123456789abcdef0")},
      {"lower-case keyword", edited("DARED SIZE", "dared size")},
      {"LF alone", edited("abcdef\r\n", "abcdef\n")},
      {"padding not dots", edited("\r\n.", "\r\n ")},
      {"cut by a byte", request.substr(0, request.size() - 1)},
      {"a byte more", request + "."},
      {"below the least request",
       replaced(requestText({576, 64, 1}), "SIZE 576 ", "SIZE 575 ").substr(0, 575)},
      {"past the largest", "DARED SIZE 8001 64 0123456789abcdef\r\n" + std::string(8001 - 37, '.')},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(probe::parseSizeRequest(bytesOf(c.datagram))) << c.name;
  }
}

TEST(SizeTest, ReplyRejections) {
  const std::string reply = replyText({1200, 1000, 0x0123456789abcdefULL});
  struct Case {
    const char* name;
    std::string datagram;
  };
  // The first case adds 201 dots to the 1000-byte reply, making 1201 bytes, more than the 1200 its
  // line says arrived; the fourth cuts a reply to 63 bytes, one below the least.
  const std::vector<Case> cases = {
      {"larger than what arrived", reply + std::string(201, '.')},
      {"arrived below the least request", replaced(reply, "SIZE 1200 ", "SIZE 575 ")},
      {"arrived past the largest", replaced(reply, "SIZE 1200 ", "SIZE 8001 ")},
      {"below the least reply", replyText({1200, 64, 1}).substr(0, 63)},
      {"nonce short", replaced(reply, "abcdef\r\n", "abcde\r\n")},
      {"no line end", replaced(reply, "\r\n", "..")},
      {"padding not dots", replaced(reply, "\r\n.", "\r\nx")},
      {"the request's keyword", replaced(reply, "SIZE ", "DARED SIZE ")},
      {"the request", requestText({1200, 1000, 0x0123456789abcdefULL})},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(probe::parseSizeReply(bytesOf(c.datagram))) << c.name;
  }
}

}  // namespace
