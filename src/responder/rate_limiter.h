#pragma once
// Decides whether a reply may go: token buckets per source, and one over all
// replies. The per-source buckets keep one address from drawing a stream of
// replies; the overall one bounds the reply rate when a flood of forged
// sources gives every datagram a source (and so a bucket) of its own.

#include <array>
#include <cstddef>
#include <cstdint>

#include "probe/ip_address.h"
#include "responder/rate_limits.h"
#include "responder/source_table.h"
#include "responder/token_bucket.h"

namespace responder {

// The covering networks of an IPv6 source have buckets of their own, this
// many times larger than a source's: a household's /56 holds 256 /64s and a
// site's /48 holds 65536, so without them one such holder could fill the
// overall bucket alone from its /64s.
inline constexpr std::uint32_t kSlash56Share = 4;
inline constexpr std::uint32_t kSlash48Share = 16;

// Whether a reply may go, and if not, which limit held it back.
enum class Admission { kAdmitted, kSourceLimited, kOverallLimited };

class RateLimiter {
 public:
  RateLimiter(const RateLimits& limits, std::uint64_t hashKey);

  // kAdmitted when a reply to source may go now; it is then counted against
  // each of the source's buckets and the overall one.
  Admission admit(const probe::IpAddress& source, Instant now);
  // For a reply that its request has paid for at the source's buckets (a
  // delayed answer): true when the overall bucket lets it go now, which
  // then counts it.
  bool admitOverall(Instant now) { return total_.take(totalFullAt_, now); }
  // The first instant at which admitOverall will say yes.
  Instant overallAvailableAt() const { return total_.availableAt(totalFullAt_); }

  // A request from source that a limit dropped, counted by the source's
  // own key (its IPv4 address or /64) for the limits request.
  void countDrop(const probe::IpAddress& source, Limit limit, Instant now);
  probe::LimitDrops dropsOf(const probe::IpAddress& source, Instant now) const;

  const SourceTable& sources() const { return table_; }

 private:
  std::array<TokenBucketRule, SourceTable::kMaxKeys> rules_;  // in the order of sourceKeysOf
  TokenBucketRule total_;
  Instant totalFullAt_{0};
  SourceTable table_;
};

// The table keys of a source, its own first. IPv4: the whole address, also
// one embedded in 64:ff9b::/96 (NAT64), where the whole IPv4 internet would
// otherwise share one /64. IPv6: its /64, since a single host commonly holds
// a whole /64, then the covering /56 and /48.
struct SourceKeys {
  std::array<SourceKey, SourceTable::kMaxKeys> keys{};
  std::size_t count = 0;
};
SourceKeys sourceKeysOf(const probe::IpAddress& source);

}  // namespace responder
