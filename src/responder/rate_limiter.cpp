#include "responder/rate_limiter.h"

namespace responder {

SourceKey sourceKeyOf(const probe::IpAddress& source) {
  SourceKey key = source.bytes;
  if (!source.isIpv4()) {
    for (std::size_t i = 8; i < key.size(); ++i) key[i] = 0;
  }
  return key;
}

RateLimiter::RateLimiter(const RateLimits& limits, std::uint64_t hashKey)
    : perSource_(limits.perSourceRate, limits.perSourceBurst),
      total_(limits.totalRate, limits.totalBurst),
      table_(limits.sources, hashKey) {}

bool RateLimiter::admit(const probe::IpAddress& source, Instant now) {
  Instant& sourceFullAt = table_.bucketFor(sourceKeyOf(source), now);
  // Spend from both buckets or from neither, so a reply held back by the
  // overall limit costs the source nothing.
  Instant sourceNext = sourceFullAt;
  Instant totalNext = totalFullAt_;
  if (!perSource_.take(sourceNext, now) || !total_.take(totalNext, now)) return false;
  sourceFullAt = sourceNext;
  totalFullAt_ = totalNext;
  return true;
}

}  // namespace responder
