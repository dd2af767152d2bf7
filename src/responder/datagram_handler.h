#pragma once
// Decides, for one received datagram, whether to answer it, and with what;
// and keeps the delayed answers until they are due. Everything the decision
// needs comes in the Datagram; the socket code only moves bytes.
//
// Three requests are answered on the probe port: the probe (with its source),
// the ALG test (with a SIP-shaped response saying what arrived) and the delay
// request (with a receipt now and an answer after the delay it asks for). Two
// on the media port: the cookie request (with a cookie) and the media packet
// carrying one (with an echo). Each goes through the same rules before any
// answer: the source port, unicast only, the rate limits (the media port's
// its own); and no answer is larger than its request.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "probe/alg_test.h"
#include "probe/delayed_answer.h"
#include "probe/media_packet.h"
#include "probe/reply_format.h"
#include "responder/counters.h"
#include "responder/datagram.h"
#include "responder/media_sessions.h"
#include "responder/pending_answers.h"
#include "responder/rate_limiter.h"
#include "responder/token_bucket.h"

namespace responder {

enum class RequestKind {
  kNone,  // none of ours
  kProbe,
  kAlgTest,
  kDelay,
  kCookie,  // a cookie request, on the media port
  kMedia,   // a media packet, on the media port
};

enum class Verdict {
  kAnswer,             // a reply to send now: the probe's, the ALG response, a receipt
  kNotRequest,         // ignored: none of our requests
  kRefusedSourcePort,  // ignored: see isRefusedSourcePort
  kNotUnicast,         // ignored: to a group or broadcast address, or from no unicast one
  kTooLarge,           // ignored: the answer would be larger than the request
  kLimited,            // held back by the rate limits
  kTableFull,          // a delay request with no room for its answer: ignored
  kBadCookie,          // a media packet without a valid cookie for its source: ignored
  kSessionBusy,        // a media packet while another session holds its source
  kSessionOver,        // a media packet after its session had its time
  kSessionsFull,       // a media packet with no place for its session
  kTotalLimited,       // a media packet over the rate of all sessions
};

struct Decision {
  RequestKind kind = RequestKind::kNone;
  Verdict verdict = Verdict::kNotRequest;
  friend bool operator==(const Decision&, const Decision&) = default;
};

// The longest reply of any kind.
inline constexpr std::size_t kMaxReplySize =
    std::max({probe::kMaxReplySize, probe::kMaxAlgResponseSize, probe::kMaxDelayReceiptSize,
              probe::kMaxDelayAnswerSize, probe::kMaxCookieAnswerSize, probe::kMediaPacketSize});

struct Reply {
  std::array<char, kMaxReplySize> text{};
  std::size_t size = 0;
  int trafficClass = -1;  // the traffic class byte to mark it with; -1: the socket's own
  std::span<const char> bytes() const { return {text.data(), size}; }
};

class DatagramHandler {
 public:
  DatagramHandler(const RateLimits& limits, std::uint64_t hashKey,
                  const PendingLimits& pending = {}, const MediaLimits& media = {});

  // On kAnswer, reply holds what to send to datagram.source from
  // datagram.local; otherwise it is empty.
  Decision handle(const Datagram& datagram, Instant now, Reply& reply);
  // The counters that change with time alone (the media sessions still
  // live), brought up to now.
  void refresh(Instant now);

  // When the next delayed answer may leave: when it is due, and the overall
  // rate limit lets it go; nullopt while none waits.
  std::optional<Instant> nextDue() const;
  // Takes the next delayed answer due at now into route and reply, spending
  // from the overall rate limit; false when none is due, or the limit holds
  // it back (it stays, and goes first once the limit lets it).
  bool takeDue(Instant now, ReplyRoute& route, Reply& reply);

  // Also counts what the socket code sees: failed reads, unsent replies.
  Counters& counters() { return counters_; }
  const Counters& counters() const { return counters_; }
  const RateLimiter& limiter() const { return limiter_; }
  const PendingAnswers& pending() const { return pending_; }

 private:
  Decision decide(const Datagram& datagram, Instant now, Reply& reply);
  Verdict answerDelay(const Datagram& datagram, const probe::DelayRequest& request, Instant now,
                      Reply& reply);
  Decision decideMedia(const Datagram& datagram, Instant now, Reply& reply);
  void count(const Decision& decision);

  RateLimiter limiter_;
  RateLimiter cookieLimiter_;  // the media port's own, apart from limiter_
  MediaSessions media_;
  PendingAnswers pending_;
  Counters counters_;
  Instant lastHeldBack_{-1};  // when the overall limit last held a due answer back
};

}  // namespace responder
