/*
 * Checks the limits exchange: a fixed-size request carrying a 64-bit nonce, and an answer that
 * repeats the nonce followed by five decimal counts. The request fills its whole buffer with a CR
 * LF line and dot padding. The answer formatter returns its length, which the tests hold to no
 * more than the request's. Counts too large to write are clamped to kMaxLimitsCount, and the
 * parsers accept only the exact spelling.
 */
#include "probe/limits_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire_text.h"

namespace {

using probe::LimitsAnswer;
using probe::LimitsRequest;
using namespace probetest;

std::string requestText(const LimitsRequest& request) {
  probe::LimitsRequestText out;
  probe::formatLimitsRequest(request, out);
  // The request is the whole buffer, so its size is fixed by the type.
  return {out.data(), out.size()};
}

std::string answerText(const LimitsAnswer& answer) {
  probe::LimitsAnswerText out;
  return {out.data(), probe::formatLimitsAnswer(answer, out)};
}

TEST(LimitsTest, RequestAndAnswerRoundTripTheAnswerNeverLarger) {
  const std::string line = "DARED LIMITS fedcba9876543210\r\n";
  EXPECT_EQ(requestText({0xfedcba9876543210ULL}),
            line + std::string(probe::kLimitsRequestSize - line.size(), '.'));
  // Counts are plain decimals one blank apart, with no padding to a width.
  EXPECT_EQ(answerText({0x1, {1, 22, 333, 4444, 55555}}),
            "LIMITS 0000000000000001 1 22 333 4444 55555");
  const std::vector<LimitsAnswer> answers = {
      {0, {}},
      {~0ULL,
       {probe::kMaxLimitsCount, probe::kMaxLimitsCount, probe::kMaxLimitsCount,
        probe::kMaxLimitsCount, probe::kMaxLimitsCount}},
      {0x0123456789abcdefULL, {12, 0, 3, 0, 7}},
  };
  for (const LimitsAnswer& answer : answers) {
    const std::string request = requestText({answer.nonce});
    EXPECT_EQ(probe::parseLimitsRequest(bytesOf(request)), LimitsRequest{answer.nonce});
    const std::string text = answerText(answer);
    // The answer must stay within the request's size, so a reply is no bigger than what asked for
    // it.
    EXPECT_LE(text.size(), request.size()) << text;
    EXPECT_EQ(probe::parseLimitsAnswer(bytesOf(text)), answer) << text;
  }
}

// A count past what five digits hold is written as the most they hold: the
// answer keeps its bound, and says "at least".
TEST(LimitsTest, CountsBeyondFiveDigitsAreWrittenAsTheLargest) {
  // 100000 and ~0U both come back as kMaxLimitsCount while the zeros stay zero, so the clamp
  // touches only counts too large to write.
  const std::string text = answerText({7, {100000, 0, 0, 0, ~0U}});
  EXPECT_EQ(probe::parseLimitsAnswer(bytesOf(text)),
            (LimitsAnswer{7, {probe::kMaxLimitsCount, 0, 0, 0, probe::kMaxLimitsCount}}));
  // With every count clamped the answer reaches its longest: "LIMITS " (7 bytes), 16 nonce digits
  // and five blank-led five-digit counts, 7 + 16 + 30 = 53 bytes.
  EXPECT_EQ(answerText({7, {~0U, ~0U, ~0U, ~0U, ~0U}}).size(), probe::kMaxLimitsAnswerSize);
}

TEST(LimitsTest, Rejections) {
  const std::string request = requestText({0x0123456789abcdefULL});
  const std::string answer = answerText({0x0123456789abcdefULL, {1, 2, 3, 4, 5}});
  struct Case {
    const char* name;
    std::string datagram;
    bool asRequest;
  };
  const std::vector<Case> cases = {
      {"request a byte short", request.substr(1), true},
      {"request a byte long", request + ".", true},
      {"request in lower case", editedKeepingSize(request, "LIMITS", "limits"), true},
      {"request nonce upper-case hex", editedKeepingSize(request, "abcdef", "ABCDEF"), true},
      {"request nonce short", editedKeepingSize(request, "0123456789abcdef", "123456789abcdef"),
       true},
      {"request without its line end", editedKeepingSize(request, "\r\n", ".."), true},
      {"request padded with another byte", replaced(request, "..", ".x"), true},
      {"answer with four counts", "LIMITS 0123456789abcdef 1 2 3 4", false},
      {"answer with six counts", "LIMITS 0123456789abcdef 1 2 3 4 5 6", false},
      {"answer with a leading zero", "LIMITS 0123456789abcdef 01 2 3 4 5", false},
      {"answer with a count past the largest", "LIMITS 0123456789abcdef 100000 2 3 4 5", false},
      {"answer with a line end", answer + "\r\n", false},
      {"answer with a sign", "LIMITS 0123456789abcdef +1 2 3 4 5", false},
      {"answer as the request", request, false},
  };
  // asRequest picks the parser, so one list checks both directions; the last case feeds a whole
  // request to the answer parser.
  for (const Case& c : cases) {
    if (c.asRequest) {
      EXPECT_EQ(probe::parseLimitsRequest(bytesOf(c.datagram)), std::nullopt) << c.name;
    } else {
      EXPECT_EQ(probe::parseLimitsAnswer(bytesOf(c.datagram)), std::nullopt) << c.name;
    }
  }
}

}  // namespace
