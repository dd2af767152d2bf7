/*
 * Checks the delayed-answer wire format: a fixed-size request naming a delay and a nonce, a short
 * WAIT receipt, and a LATE answer carrying the sender's endpoint text. Each formatter writes into
 * a fixed buffer. The request fills the whole buffer, while the receipt and answer formatters
 * return how many bytes they wrote. Round trips feed each formatted text back through its parser,
 * and the rejection tests edit a good datagram one way at a time to show each parser refuses
 * anything but the exact spelling.
 */
#include "probe/delay_format.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "wire_text.h"

namespace {

using probe::DelayRequest;
using namespace probetest;

std::string requestText(const DelayRequest& request) {
  probe::DelayRequestText out;
  probe::formatDelayRequest(request, out);
  // The request fills the whole buffer, so its size is the buffer's size rather than a returned
  // length.
  return std::string(out.data(), out.size());
}

std::string receiptText(const DelayRequest& request) {
  probe::DelayReceiptText out;
  // Only as many bytes as the formatter returns form the receipt; the rest of the buffer is not
  // part of it.
  return std::string(out.data(), probe::formatDelayReceipt(request, out));
}

std::string answerText(const DelayRequest& request, const probe::Endpoint& source) {
  probe::DelayAnswerText out;
  return std::string(out.data(), probe::formatDelayAnswer(request, source, out));
}

TEST(DelayedAnswer, RequestReceiptAndAnswerRoundTrip) {
  struct Case {
    DelayRequest request;
    probe::Endpoint source;
    const char* receipt;
    const char* answer;
  };
  // Delays 1 and 600 are the accepted ends of the range. The nonce is written as 16 lower-case hex
  // digits, zero-filled, as the first case's 0000000000000000 shows.
  const std::vector<Case> cases = {
      {{1, 0},
       ipv4(192, 0, 2, 1, 61000),
       "WAIT 1 0000000000000000",
       "LATE 1 0000000000000000 192.0.2.1:61000"},
      {{9, 0x00ff00ff00ff00ffULL},
       documentationIpv6(5, 40000),
       "WAIT 9 00ff00ff00ff00ff",
       "LATE 9 00ff00ff00ff00ff [2001:db8::5]:40000"},
      {{600, UINT64_MAX},
       longestIpv6(65535),
       "WAIT 600 ffffffffffffffff",
       "LATE 600 ffffffffffffffff [ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535"},
  };
  for (const Case& c : cases) {
    const std::string request = requestText(c.request);
    EXPECT_EQ(request.size(), probe::kDelayRequestSize);
    EXPECT_EQ(probe::parseDelayRequest(bytesOf(request)), c.request) << request;

    const std::string receipt = receiptText(c.request);
    const std::string answer = answerText(c.request, c.source);
    EXPECT_EQ(receipt, c.receipt);
    EXPECT_EQ(answer, c.answer);
    // Receipt and answer together stay within the request's size, so the replies carry no more
    // bytes than the request that asked for them; the longest IPv6 case is the tightest.
    EXPECT_LE(receipt.size() + answer.size(), request.size()) << "no more out than in";
    EXPECT_EQ(probe::parseDelayReceipt(bytesOf(receipt)), c.request);
    const std::optional<probe::DelayAnswer> parsed = probe::parseDelayAnswer(bytesOf(answer));
    ASSERT_TRUE(parsed) << answer;
    EXPECT_EQ(parsed->request, c.request);
    // The parsed source is compared with the text after the answer's last blank, which is the
    // endpoint as formatted.
    EXPECT_EQ(parsed->source, answer.substr(answer.rfind(' ') + 1));
  }
}

TEST(DelayedAnswer, RequestLayoutIsTheLineThenDots) {
  const std::string request = requestText({42, 0xfedcba9876543210ULL});
  const std::string line = "DARED DELAY 42 fedcba9876543210\r\n";
  // The line ends in CR LF, and dots fill the rest of the fixed size.
  EXPECT_EQ(request, line + std::string(probe::kDelayRequestSize - line.size(), '.'));
}

TEST(DelayedAnswer, DelayOutsideTheBoundsIsNotFormatted) {
  // 0 and 601 fall just outside the 1-to-600 range the round trip accepts, so the formatter throws
  // instead of writing a request the parser would refuse.
  for (unsigned seconds : {0u, 601u, 100000u}) {
    probe::DelayRequestText out;
    EXPECT_THROW(probe::formatDelayRequest({seconds, 1}, out), std::out_of_range) << seconds;
  }
}

TEST(DelayedAnswer, RequestRejections) {
  const std::string request = requestText({30, 0x0123456789abcdefULL});
  const auto edited = [&](std::string_view from, std::string_view to) {
    return editedKeepingSize(request, from, to);
  };
  struct Case {
    const char* name;
    std::string datagram;
  };
  // Each edit makes one change to an otherwise valid request, so a refusal points at that change;
  // size is tested on its own by the one-byte-short and one-byte-long cases.
  const std::vector<Case> cases = {
      {"D zero", edited("DELAY 30 ", "DELAY 0 ")},
      {"D over 600", edited("DELAY 30 ", "DELAY 601 ")},
      {"D huge", edited("DELAY 30 ", "DELAY 99999999999 ")},
      {"D with a leading zero", edited("DELAY 30 ", "DELAY 030 ")},
      {"D negative", edited("DELAY 30 ", "DELAY -30 ")},
      {"D missing", edited("DELAY 30 ", "DELAY ")},
      {"two blanks", edited("DELAY 30 ", "DELAY  30 ")},
      {"nonce upper case", edited("0123456789abcdef", "0123456789ABCDEF")},
      {"nonce one digit short", edited("0123456789abcdef", "0123456789abcde")},
      {"nonce one digit long", edited("0123456789abcdef", "0123456789abcdef0")},
      {"lower-case keyword", edited("DARED DELAY", "dared delay")},
      {"LF alone", edited("abcdef\r\n", "abcdef\n")},
      {"padding not dots", edited("\r\n.", "\r\n ")},
      {"a zero byte in the padding", edited("\r\n.", std::string("\r\n\0", 3))},
      {"one byte short", request.substr(0, request.size() - 1)},
      {"one byte long", request + "."},
      {"the probe", "DARED PORT CHECK\r\n"},
      {"a receipt", receiptText({30, 0x0123456789abcdefULL})},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(probe::parseDelayRequest(bytesOf(c.datagram))) << c.name;
  }
}

TEST(DelayedAnswer, ReceiptAndAnswerRejections) {
  const DelayRequest request{30, 0x0123456789abcdefULL};
  const std::string receipt = receiptText(request);
  const std::string answer = answerText(request, ipv4(192, 0, 2, 1, 61000));
  struct Case {
    const char* name;
    std::string receipt;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"trailing line end", receipt + "\r\n", answer + "\r\n"},
      {"D out of bounds", replaced(receipt, " 30 ", " 601 "), replaced(answer, " 30 ", " 0 ")},
      {"each other's keyword", replaced(receipt, "WAIT", "LATE"), replaced(answer, "LATE", "WAIT")},
      {"nonce short", replaced(receipt, "abcdef", "abcde"), replaced(answer, "abcdef", "abcde")},
      {"the request's line", "DARED DELAY 30 0123456789abcdef", "DARED DELAY 30 0123456789abcdef"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(probe::parseDelayReceipt(bytesOf(c.receipt))) << c.name;
    EXPECT_FALSE(probe::parseDelayAnswer(bytesOf(c.answer))) << c.name;
  }
  // As the answer's source, the empty text, an address with no port, an octet of 256, port 65536
  // and a bracketed address with no port must all fail.
  for (const char* source : {"", "192.0.2.1", "192.0.2.256:61000", "192.0.2.1:65536", "[::1:5]"}) {
    EXPECT_FALSE(probe::parseDelayAnswer(bytesOf(replaced(answer, "192.0.2.1:61000", source))))
        << source;
  }
  // Sixty extra digits push the answer past the longest valid length.
  EXPECT_FALSE(probe::parseDelayAnswer(bytesOf(answer + std::string(60, '0')))) << "oversize";
}

}  // namespace
