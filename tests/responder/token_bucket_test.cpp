/*
 * Drives TokenBucketRule through scripted instants and counts how many takes succeed at each. The
 * bucket's whole state is the Instant passed by reference to take, which reads and updates it. The
 * rule object is const. Each case starts from its own fullAt of zero, which is a bucket already
 * full at any later instant.
 */
#include "responder/token_bucket.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using responder::Instant;
using responder::TokenBucketRule;
using std::chrono::milliseconds;

// One step of a case: `tries` calls to take at the same instant, of which `granted` in all are
// expected to succeed.
struct Take {
  milliseconds at;
  int tries;    // takes at this instant
  int granted;  // how many of them succeed
};

struct Case {
  const char* name;
  std::uint32_t rate;
  std::uint32_t burst;
  std::vector<Take> takes;
};

// The clock is the test's: instants are given, nothing sleeps.
TEST(TokenBucket, GrantsTheBurstThenTheRate) {
  // With rate 10 and burst 20 a token comes back every 100 ms. For example, 20 taken at 1000 leave
  // none, none is back at 1099, and one is back at 1100. Likewise, 10 spent at 1000 followed by
  // 500 ms idle give 10 + 5 = 15.
  const std::vector<Case> cases = {
      {"a full bucket gives its burst, then nothing", 10, 20, {{milliseconds{1000}, 25, 20}}},
      {"one token back per interval, not before",
       10,
       20,
       {{milliseconds{1000}, 20, 20},
        {milliseconds{1099}, 1, 0},
        {milliseconds{1100}, 2, 1},
        {milliseconds{1250}, 2, 1},
        {milliseconds{1300}, 1, 1}}},
      {"refused takes cost nothing",
       10,
       20,
       {{milliseconds{1000}, 20, 20}, {milliseconds{1010}, 50, 0}, {milliseconds{1100}, 1, 1}}},
      {"a long idle fills the bucket to its burst and no further",
       10,
       20,
       {{milliseconds{1000}, 20, 20}, {milliseconds{60000}, 30, 20}}},
      {"half the burst spent, half comes back",
       10,
       20,
       {{milliseconds{1000}, 10, 10}, {milliseconds{1500}, 20, 15}}},
      {"rate 1, burst 1",
       1,
       1,
       {{milliseconds{5000}, 3, 1}, {milliseconds{5999}, 1, 0}, {milliseconds{6000}, 2, 1}}},
      {"rate above burst",
       1000,
       2,
       {{milliseconds{1000}, 5, 2}, {milliseconds{1001}, 5, 1}, {milliseconds{1003}, 5, 2}}},
  };
  for (const Case& c : cases) {
    const TokenBucketRule rule(c.rate, c.burst);
    Instant fullAt{0};
    for (const Take& take : c.takes) {
      int granted = 0;
      // Every try counts, refused or not, so a case can check that refusals leave the bucket as it
      // was.
      for (int i = 0; i < take.tries; ++i) granted += rule.take(fullAt, take.at) ? 1 : 0;
      EXPECT_EQ(granted, take.granted) << c.name << ", at " << take.at.count() << " ms";
    }
  }
}

// fullAt is the instant the bucket next holds its whole burst. One take at rate 10 moves it to 100
// ms past now, so isFull is false at 1099 and true again at 1100.
TEST(TokenBucket, IsFullOnceItsFullAtInstantHasCome) {
  const TokenBucketRule rule(10, 20);
  Instant fullAt{0};
  const Instant start = milliseconds{1000};
  EXPECT_TRUE(TokenBucketRule::isFull(fullAt, start));
  ASSERT_TRUE(rule.take(fullAt, start));
  EXPECT_FALSE(TokenBucketRule::isFull(fullAt, start + milliseconds{99}));
  EXPECT_TRUE(TokenBucketRule::isFull(fullAt, start + milliseconds{100}));
}

}  // namespace
