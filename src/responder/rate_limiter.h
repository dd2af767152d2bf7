#pragma once
// Decides whether a probe may be answered: a token bucket per source, and one
// over all replies. The per-source buckets keep one address from drawing a
// stream of replies; the overall one bounds the reply rate when a flood of
// forged sources gives every datagram a source (and so a bucket) of its own.

#include <cstddef>
#include <cstdint>

#include "probe/ip_address.h"
#include "responder/source_table.h"
#include "responder/token_bucket.h"

namespace responder {

struct RateLimits {
  std::uint32_t perSourceRate = 10;  // replies a second
  std::uint32_t perSourceBurst = 20;
  std::uint32_t totalRate = 1000;
  std::uint32_t totalBurst = 1000;
  std::size_t sources = 16384;  // slots in the source table
};

class RateLimiter {
 public:
  RateLimiter(const RateLimits& limits, std::uint64_t hashKey);

  // True when a reply to source may go now; it is then counted against both
  // the source's bucket and the overall one.
  bool admit(const probe::IpAddress& source, Instant now);

  const SourceTable& sources() const { return table_; }

 private:
  TokenBucketRule perSource_;
  TokenBucketRule total_;
  Instant totalFullAt_{0};
  SourceTable table_;
};

// The table key of a source: the whole IPv4 address, or the /64 network of an
// IPv6 one, since a single IPv6 host commonly holds a whole /64 and could
// otherwise draw a fresh bucket from each of its addresses.
SourceKey sourceKeyOf(const probe::IpAddress& source);

}  // namespace responder
