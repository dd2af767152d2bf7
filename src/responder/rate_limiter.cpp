/*
 * Decides whether a reply may go, using token buckets whose state is the instants kept in the
 * source table. Each source maps to one key (an IPv4 address, also one embedded under NAT64) or to
 * three (its /64, /56 and /48). admit runs each bucket's rule on copies of those instants, then
 * runs the overall bucket. It writes the copies back only when all of them agree. Drops are
 * counted under the source's own key alone.
 */
#include "responder/rate_limiter.h"

#include <algorithm>

namespace responder {

namespace {

// The NAT64 prefix 64:ff9b::/96, compared over its twelve bytes.
constexpr std::array<std::uint8_t, 12> kNat64Prefix{0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};

// The first `bits` bits of an IPv6 address, with the length in the last
// byte so that a /56 never meets the /64 that begins it.
SourceKey networkKey(const probe::IpAddress& address, std::size_t bits) {
  SourceKey key{};
  std::copy_n(address.bytes.begin(), bits / 8, key.begin());
  // Only whole bytes are copied, and every call here passes a multiple of 8 (64, 56, 48); the
  // bytes past them stay zero.
  key.back() = static_cast<std::uint8_t>(bits);
  return key;
}

}  // namespace

SourceKeys sourceKeysOf(const probe::IpAddress& source) {
  SourceKeys result;
  if (source.isIpv4()) {
    result.keys[0] = source.bytes;
    result.count = 1;
  } else if (std::equal(kNat64Prefix.begin(), kNat64Prefix.end(), source.bytes.begin())) {
    // Rebuilt as an IPv4 address, so it shares a key, and so a bucket, with the same address
    // arriving over IPv4.
    result.keys[0] = probe::IpAddress::fromIpv4(source.ipv4()).bytes;
    result.count = 1;
  } else {
    result.keys = {networkKey(source, 64), networkKey(source, 56), networkKey(source, 48)};
    result.count = 3;
  }
  return result;
}

// With the defaults of 10 a second and a burst of 20, a /56 gets 40 and 80, and a /48 gets 160 and
// 320.
RateLimiter::RateLimiter(const RateLimits& limits, std::uint64_t hashKey)
    : rules_{TokenBucketRule(limits.perSourceRate, limits.perSourceBurst),
             TokenBucketRule(limits.perSourceRate * kSlash56Share,
                             limits.perSourceBurst * kSlash56Share),
             TokenBucketRule(limits.perSourceRate * kSlash48Share,
                             limits.perSourceBurst * kSlash48Share)},
      total_(limits.totalRate, limits.totalBurst),
      table_(limits.sources, hashKey) {}

Admission RateLimiter::admit(const probe::IpAddress& source, Instant now) {
  const SourceKeys keys = sourceKeysOf(source);
  std::array<Instant*, SourceTable::kMaxKeys> buckets{};
  table_.bucketsFor({keys.keys.data(), keys.count}, now, {buckets.data(), keys.count});
  // Spend from every bucket or from none, so a reply held back by one limit
  // costs the others nothing.
  std::array<Instant, SourceTable::kMaxKeys> next{};
  for (std::size_t i = 0; i < keys.count; ++i) {
    next[i] = *buckets[i];
    if (!rules_[i].take(next[i], now)) return Admission::kSourceLimited;
  }
  // Reached only after every per-source bucket agreed, so a source-limited datagram spends nothing
  // of the overall budget.
  Instant totalNext = totalFullAt_;
  if (!total_.take(totalNext, now)) return Admission::kOverallLimited;
  for (std::size_t i = 0; i < keys.count; ++i) *buckets[i] = next[i];
  totalFullAt_ = totalNext;
  return Admission::kAdmitted;
}

void RateLimiter::countDrop(const probe::IpAddress& source, Limit limit, Instant now) {
  // Only keys[0], the source's own key, so drops from other /64s of a /56 or /48 are kept apart.
  table_.countDrop(sourceKeysOf(source).keys[0], limit, now);
}

probe::LimitDrops RateLimiter::dropsOf(const probe::IpAddress& source, Instant now) const {
  return table_.dropsOf(sourceKeysOf(source).keys[0], now);
}

}  // namespace responder
