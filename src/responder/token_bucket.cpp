#include "responder/token_bucket.h"

#include <algorithm>

namespace responder {

TokenBucketRule::TokenBucketRule(std::uint32_t ratePerSecond, std::uint32_t burst)
    : interval_(Instant{std::chrono::seconds{1}} / ratePerSecond), capacity_(interval_ * burst) {}

bool TokenBucketRule::take(Instant& fullAt, Instant now) const {
  // Spending a token pushes the full-again instant one interval later; the
  // bucket is empty when that would lie more than a whole bucket ahead.
  const Instant next = std::max(fullAt, now) + interval_;
  if (next - now > capacity_) return false;
  fullAt = next;
  return true;
}

}  // namespace responder
