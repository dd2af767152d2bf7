#pragma once
// A token bucket of `burst` tokens refilled at `rate` tokens a second, kept as
// one number: the instant at which the bucket will be full again ("full at").
// A bucket whose full-at instant has passed is full, so a fresh bucket is
// simply full-at 0, and a full bucket holds nothing worth remembering.

#include <chrono>
#include <cstdint>

namespace responder {

// Time since the monotonic clock's origin, which is never negative.
using Instant = std::chrono::nanoseconds;

class TokenBucketRule {
 public:
  // rate and burst from 1 up.
  TokenBucketRule(std::uint32_t ratePerSecond, std::uint32_t burst);

  // Takes one token from the bucket whose state is fullAt; false (and the
  // state unchanged) when the bucket is empty.
  bool take(Instant& fullAt, Instant now) const;

  static bool isFull(Instant fullAt, Instant now) { return fullAt <= now; }
  // The first instant at which take succeeds on the bucket whose state is fullAt.
  Instant availableAt(Instant fullAt) const { return fullAt + interval_ - capacity_; }

 private:
  Instant interval_;  // the time one token takes to come back
  Instant capacity_;  // the time an empty bucket takes to fill
};

}  // namespace responder
