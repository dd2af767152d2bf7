#pragma once
// Decides, for one received datagram, whether to answer it, and with what.
// Everything the decision needs comes in the Datagram; the socket code only
// moves bytes.

#include <cstdint>

#include "probe/reply_format.h"
#include "responder/counters.h"
#include "responder/datagram.h"
#include "responder/rate_limiter.h"
#include "responder/token_bucket.h"

namespace responder {

enum class Verdict {
  kAnswer,
  kNotProbe,           // ignored: anything but the exact probe
  kRefusedSourcePort,  // ignored: see isRefusedSourcePort
  kNotUnicast,         // ignored: to a group or broadcast address, or from no unicast one
  kLimited,            // a probe held back by the rate limits
};

class DatagramHandler {
 public:
  DatagramHandler(const RateLimits& limits, std::uint64_t hashKey);

  // On kAnswer, reply holds replySize characters to send to datagram.source
  // from datagram.local.
  Verdict handle(const Datagram& datagram, Instant now, probe::ReplyText& reply,
                 std::size_t& replySize);

  // Also counts what the socket code sees: failed reads, unsent replies.
  Counters& counters() { return counters_; }
  const Counters& counters() const { return counters_; }
  const RateLimiter& limiter() const { return limiter_; }

 private:
  Verdict decide(const Datagram& datagram, Instant now);

  RateLimiter limiter_;
  Counters counters_;
};

}  // namespace responder
