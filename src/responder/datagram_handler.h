#pragma once
// Decides, for one received datagram, whether to answer it, and with what;
// and keeps the delayed answers until they are due. Everything the decision
// needs comes in the Datagram; the socket code only moves bytes.
//
// Six requests are answered: the probe (with its source), the ALG test
// (an OPTIONS, REGISTER or INVITE, each with a SIP-shaped response saying
// what arrived), the delay request (with
// a receipt now and an answer after the delay it asks for), the NAT
// behaviour request (from the endpoint it asks for, or saying there is none),
// the size request (with a reply of the size asked for) and the limits
// request (with what each limit dropped from its source); and two on the
// media port: the cookie request (with a cookie) and the media packet
// carrying one (with an echo). Each goes through the same rules before any
// answer: the source port, unicast only, the rate limits (the media port's
// its own); and no answer is larger than its request, nor goes anywhere but
// to the request's source.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>

#include "probe/request.h"
#include "responder/counters.h"
#include "responder/datagram.h"
#include "responder/endpoint_plan.h"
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
  kNat,
  kSize,
  kLimits,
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

// The longest reply of any kind: a size reply as large as the largest
// request.
inline constexpr std::size_t kMaxReplySize =
    std::max({probe::kMaxReplySize, probe::kMaxAlgResponseSize,
              std::tuple_size_v<probe::AlgMethodResponseText>, probe::kMaxDelayReceiptSize,
              probe::kMaxDelayAnswerSize, probe::kMaxNatAnswerSize, probe::kMaxSizeRequest,
              probe::kMaxLimitsAnswerSize, probe::kMaxCookieAnswerSize, probe::kMediaPacketSize});
// The longest request of any kind: the receive buffers' size.
inline constexpr std::size_t kMaxRequestSize =
    std::max({probe::kProbe.size(), probe::kMaxAlgRequestSize, probe::kDelayRequestSize,
              probe::kNatRequestSize, probe::kMaxSizeRequest, probe::kLimitsRequestSize,
              probe::kCookieRequestSize, probe::kMediaPacketSize});

struct Reply {
  std::array<char, kMaxReplySize> text{};
  std::size_t size = 0;
  // Where it goes (always the request's source) and where it leaves from.
  ReplyRoute route;
  int trafficClass = -1;  // the traffic class byte to mark it with; -1: the socket's own
  std::span<const char> bytes() const { return {text.data(), size}; }
  // After an INVITE's answer, the media datagram for the pinhole test: to
  // the request's source address only, at the SDP's media port, from the
  // alternate port. hasMedia false: none.
  bool hasMedia = false;
  probe::MediaProbeText media{};
  ReplyRoute mediaRoute;
};

class DatagramHandler {
 public:
  // plan: the endpoints a behaviour request may be answered from; by
  // default each request's own.
  DatagramHandler(const RateLimits& limits, std::uint64_t hashKey,
                  const PendingLimits& pending = {}, EndpointPlan plan = {},
                  const MediaLimits& media = {});

  // On kAnswer, reply holds what to send and its route: to datagram.source,
  // from datagram.local and its port, or from the endpoint a behaviour
  // request asks for; and for an INVITE, maybe the media datagram that
  // follows. Otherwise it is empty.
  Decision handle(const Datagram& datagram, Instant now, Reply& reply);
  // Brings the gauge of media sessions live up to now: it changes with time
  // alone, and counting them is a pass over the table, so it is done once
  // for each snapshot rather than for each datagram.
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
  // Each kind's answer, once the shared rules and its limits let it go.
  Verdict answer(const Datagram& datagram, const probe::ProbeRequest& request, Instant now,
                 Reply& reply);
  Verdict answer(const Datagram& datagram, const probe::AlgRequest& request, Instant now,
                 Reply& reply);
  Verdict answer(const Datagram& datagram, const probe::AlgMethodRequest& request, Instant now,
                 Reply& reply);
  Verdict answer(const Datagram& datagram, const probe::DelayRequest& request, Instant now,
                 Reply& reply);
  Verdict answer(const Datagram& datagram, const probe::NatRequest& request, Instant now,
                 Reply& reply);
  Verdict answer(const Datagram& datagram, const probe::SizeRequest& request, Instant now,
                 Reply& reply);
  Verdict answer(const Datagram& datagram, const probe::LimitsRequest& request, Instant now,
                 Reply& reply);
  Verdict answer(const Datagram& datagram, const probe::CookieRequest& request, Instant now,
                 Reply& reply);
  Verdict answer(const Datagram& datagram, const probe::MediaPacket& packet, Instant now,
                 Reply& reply);
  void addMediaProbe(const Datagram& datagram, const probe::AlgMethodRequest& request, Instant now,
                     Reply& reply);
  // The limiter a kind of request spends from; nullptr for a media packet,
  // whose session spends its own.
  RateLimiter* limiterFor(RequestKind kind);
  void count(Decision decision);

  RateLimiter limiter_;
  RateLimiter cookieLimiter_;  // the media port's own, apart from limiter_
  MediaSessions media_;
  PendingAnswers pending_;
  EndpointPlan plan_;
  Counters counters_;
  Instant lastHeldBack_{-1};  // when the overall limit last held a due answer back
};

}  // namespace responder
