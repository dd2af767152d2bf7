#include "responder/datagram_handler.h"

#include <type_traits>
#include <utility>

#include "probe/source_ports.h"

namespace responder {

namespace {

template <std::size_t N>
void copyInto(Reply& reply, const std::array<char, N>& text, std::size_t size) {
  static_assert(N <= kMaxReplySize);
  std::copy_n(text.begin(), size, reply.text.begin());
  reply.size = size;
}

template <class Enum>
constexpr std::size_t at(Enum value) {
  return static_cast<std::size_t>(value);
}

// Which limits a kind of request spends from before it is answered.
enum class Limits : std::uint8_t {
  kRequests,  // the main port's, for each source and overall
  kCookies,   // the media port's cookie limits, apart from those
  kSession,   // its media session's, which the session table spends
};

// What the shared rules need of each kind: where it is taken, what it
// spends, and what counts it answered or held back.
struct KindRules {
  RequestKind kind;
  bool mediaPort;  // taken on the media port, and there only
  Limits limits;
  std::uint64_t Counters::*answered;
  std::uint64_t Counters::*limited;
};

// By RequestKind; kNone is never answered nor held back.
constexpr std::array kKinds = {
    KindRules{RequestKind::kNone, false, Limits::kRequests, nullptr, nullptr},
    KindRules{RequestKind::kProbe, false, Limits::kRequests, &Counters::answered,
              &Counters::limited},
    KindRules{RequestKind::kAlgTest, false, Limits::kRequests, &Counters::answeredAlg,
              &Counters::limited},
    KindRules{RequestKind::kDelay, false, Limits::kRequests, &Counters::answeredDelayed,
              &Counters::limited},
    KindRules{RequestKind::kNat, false, Limits::kRequests, &Counters::answeredNat,
              &Counters::limited},
    KindRules{RequestKind::kSize, false, Limits::kRequests, &Counters::answeredSize,
              &Counters::limited},
    KindRules{RequestKind::kLimits, false, Limits::kRequests, &Counters::answeredLimits,
              &Counters::limited},
    KindRules{RequestKind::kCookie, true, Limits::kCookies, &Counters::mediaCookies,
              &Counters::cookiesLimited},
    KindRules{RequestKind::kMedia, true, Limits::kSession, &Counters::mediaEchoed,
              &Counters::mediaLimited},
};

// What counts each verdict: the kind's own count for an answer or a request
// held back (counter nullptr); ignored ones add to the total of those too.
struct VerdictCount {
  Verdict verdict;
  std::uint64_t Counters::*counter;
  bool ignored;
};

// By Verdict.
constexpr std::array kVerdictCounts = {
    VerdictCount{Verdict::kAnswer, nullptr, false},
    VerdictCount{Verdict::kNotRequest, &Counters::ignoredNotRequest, true},
    VerdictCount{Verdict::kRefusedSourcePort, &Counters::ignoredSourcePort, true},
    VerdictCount{Verdict::kNotUnicast, &Counters::ignoredNotUnicast, true},
    VerdictCount{Verdict::kTooLarge, &Counters::ignoredTooLarge, true},
    VerdictCount{Verdict::kLimited, nullptr, false},
    VerdictCount{Verdict::kTableFull, &Counters::tableFull, false},
    VerdictCount{Verdict::kBadCookie, &Counters::mediaBadCookie, false},
    VerdictCount{Verdict::kSessionBusy, &Counters::mediaBusy, false},
    VerdictCount{Verdict::kSessionOver, &Counters::mediaOver, false},
    VerdictCount{Verdict::kSessionsFull, &Counters::mediaTableFull, false},
    VerdictCount{Verdict::kTotalLimited, &Counters::mediaTotalLimited, false},
};

// The session table's verdicts as the handler's, by MediaVerdict.
struct MediaVerdictOf {
  MediaVerdict media;
  Verdict verdict;
};
constexpr std::array kMediaVerdicts = {
    MediaVerdictOf{MediaVerdict::kEcho, Verdict::kAnswer},
    MediaVerdictOf{MediaVerdict::kBadCookie, Verdict::kBadCookie},
    MediaVerdictOf{MediaVerdict::kBusy, Verdict::kSessionBusy},
    MediaVerdictOf{MediaVerdict::kOver, Verdict::kSessionOver},
    MediaVerdictOf{MediaVerdict::kTableFull, Verdict::kSessionsFull},
    MediaVerdictOf{MediaVerdict::kLimited, Verdict::kLimited},
    MediaVerdictOf{MediaVerdict::kTotalLimited, Verdict::kTotalLimited},
};

template <class Table, class Key>
constexpr bool indexedBy(const Table& table, Key Table::value_type::*key) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (at(table[i].*key) != i) return false;
  }
  return true;
}
static_assert(indexedBy(kKinds, &KindRules::kind));
static_assert(indexedBy(kVerdictCounts, &VerdictCount::verdict));
static_assert(indexedBy(kMediaVerdicts, &MediaVerdictOf::media));

constexpr RequestKind kindOf(const probe::ProbeRequest&) { return RequestKind::kProbe; }
constexpr RequestKind kindOf(const probe::AlgRequest&) { return RequestKind::kAlgTest; }
constexpr RequestKind kindOf(const probe::AlgMethodRequest&) { return RequestKind::kAlgTest; }
constexpr RequestKind kindOf(const probe::DelayRequest&) { return RequestKind::kDelay; }
constexpr RequestKind kindOf(const probe::NatRequest&) { return RequestKind::kNat; }
constexpr RequestKind kindOf(const probe::SizeRequest&) { return RequestKind::kSize; }
constexpr RequestKind kindOf(const probe::LimitsRequest&) { return RequestKind::kLimits; }
constexpr RequestKind kindOf(const probe::CookieRequest&) { return RequestKind::kCookie; }
constexpr RequestKind kindOf(const probe::MediaPacket&) { return RequestKind::kMedia; }

// The same rules for every request, on either port.
std::optional<Verdict> refusal(const Datagram& datagram) {
  if (probe::isRefusedSourcePort(datagram.source.port)) return Verdict::kRefusedSourcePort;
  // A request to a group or broadcast address reaches every responder
  // listening there, and each would answer: one datagram, many replies. On
  // IPv4 a subnet broadcast shows as a header destination other than the
  // local address the system picked for the reply. A group or empty source
  // is forged.
  if (datagram.destination.isMulticastOrBroadcast() || datagram.destination != datagram.local ||
      datagram.source.address.isMulticastOrBroadcast() || datagram.source.address.isUnspecified()) {
    return Verdict::kNotUnicast;
  }
  return std::nullopt;
}

// Before the limits are asked: whether the answer keeps to the request's
// size. Every format but the ALG response is padded to keep to it.
template <class Request>
bool fits(const Request& /*request*/, const probe::Endpoint& /*source*/, Reply& /*reply*/) {
  return true;
}

// The ALG response is made to know whether it fits, and a request whose
// response would not costs its source nothing.
bool fits(const probe::AlgRequest& request, const probe::Endpoint& source, Reply& reply) {
  probe::AlgResponseText text;
  copyInto(reply, text, probe::formatAlgResponse(request, source, text));
  return reply.size != 0;
}

bool fits(const probe::AlgMethodRequest& request, const probe::Endpoint& source, Reply& reply) {
  probe::AlgMethodResponseText text;
  copyInto(reply, text, probe::formatAlgMethodResponse(request, source, text));
  return reply.size != 0;
}

}  // namespace

DatagramHandler::DatagramHandler(const RateLimits& limits, std::uint64_t hashKey,
                                 const PendingLimits& pending, EndpointPlan plan,
                                 const MediaLimits& media)
    : limiter_(limits, hashKey),
      cookieLimiter_(media.cookies, hashKey ^ 0x6d65646961ULL),
      media_(media),
      pending_(pending),
      plan_(std::move(plan)) {}

RateLimiter* DatagramHandler::limiterFor(RequestKind kind) {
  switch (kKinds[at(kind)].limits) {
    case Limits::kRequests:
      return &limiter_;
    case Limits::kCookies:
      return &cookieLimiter_;
    case Limits::kSession:
      break;
  }
  return nullptr;
}

// Every request passes the same rules, here and in this order, before its
// kind's answer: the port it belongs to, the source port, unicast only, an
// answer that fits, and the limits of its kind. The answer goes only to the
// request's source (handle sets the route so).
Decision DatagramHandler::decide(const Datagram& datagram, Instant now, Reply& reply) {
  // What was kept of a cut datagram may read as a request it never was.
  if (datagram.truncated) return {RequestKind::kNone, Verdict::kNotRequest};
  const auto decideOn = [&](const auto& request) -> Decision {
    if constexpr (std::is_same_v<std::decay_t<decltype(request)>, std::monostate>) {
      return {RequestKind::kNone, Verdict::kNotRequest};
    } else {
      const KindRules& rules = kKinds[at(kindOf(request))];
      if (rules.mediaPort != datagram.toMediaPort)
        return {RequestKind::kNone, Verdict::kNotRequest};
      if (const std::optional<Verdict> refused = refusal(datagram)) return {rules.kind, *refused};
      if (!fits(request, datagram.source, reply)) return {rules.kind, Verdict::kTooLarge};
      RateLimiter* const limiter = limiterFor(rules.kind);
      const Admission admission =
          limiter != nullptr ? limiter->admit(datagram.source.address, now) : Admission::kAdmitted;
      if (admission != Admission::kAdmitted) {
        // Counted where the limits request reads them: one table, whichever
        // port the request came to.
        limiter_.countDrop(datagram.source.address,
                           limiter == &cookieLimiter_               ? Limit::kCookies
                           : admission == Admission::kSourceLimited ? Limit::kPerSource
                                                                    : Limit::kOverall,
                           now);
        return {rules.kind, Verdict::kLimited};
      }
      return {rules.kind, answer(datagram, request, now, reply)};
    }
  };
  return std::visit(decideOn, probe::parseRequest(datagram.payload));
}

Verdict DatagramHandler::answer(const Datagram& datagram, const probe::ProbeRequest& /*request*/,
                                Instant /*now*/, Reply& reply) {
  probe::ReplyText text;
  copyInto(reply, text, probe::formatReply(datagram.source, text));
  return Verdict::kAnswer;
}

// The response is in reply already: fits made it.
Verdict DatagramHandler::answer(const Datagram& /*datagram*/, const probe::AlgRequest& /*request*/,
                                Instant /*now*/, Reply& /*reply*/) {
  return Verdict::kAnswer;
}

Verdict DatagramHandler::answer(const Datagram& datagram, const probe::AlgMethodRequest& request,
                                Instant now, Reply& reply) {
  addMediaProbe(datagram, request, now, reply);
  return Verdict::kAnswer;
}

// The limits come first: they are cheap, and they bound how often the table
// is searched. A request they let through spends its token even when the
// table then has no room.
Verdict DatagramHandler::answer(const Datagram& datagram, const probe::DelayRequest& request,
                                Instant now, Reply& reply) {
  const SourceKeys source = sourceKeysOf(datagram.source.address);
  if (!pending_.hasRoomFor(source)) {
    limiter_.countDrop(datagram.source.address, Limit::kPending, now);
    return Verdict::kTableFull;
  }
  pending_.add(source,
               {now + std::chrono::seconds{request.seconds}, datagram.replyRoute(), request});
  // The receipt says how many more the source may ask for now, so that a
  // check sharing its address with others tells the table's limit from loss.
  probe::DelayReceiptText text;
  const probe::DelayReceipt receipt{
      request, static_cast<std::uint32_t>(
                   std::min<std::size_t>(pending_.placesFor(source), probe::kMaxDelayPlaces))};
  copyInto(reply, text, probe::formatDelayReceipt(receipt, text));
  return Verdict::kAnswer;
}

// Exactly the size asked for, never more than arrived: the parser took only
// a request whose reply fits it.
Verdict DatagramHandler::answer(const Datagram& /*datagram*/, const probe::SizeRequest& request,
                                Instant /*now*/, Reply& reply) {
  static_assert(std::is_same_v<decltype(reply.text), probe::SizeText>);
  reply.size = probe::formatSizeReply(request, reply.text);
  return Verdict::kAnswer;
}

// By the source's own key: every check behind its address or /64 shares the
// counts, which is what tells a check the drops it could not see.
Verdict DatagramHandler::answer(const Datagram& datagram, const probe::LimitsRequest& request,
                                Instant now, Reply& reply) {
  probe::LimitsAnswerText text;
  copyInto(reply, text,
           probe::formatLimitsAnswer(
               {request.nonce, limiter_.dropsOf(datagram.source.address, now)}, text));
  return Verdict::kAnswer;
}

Verdict DatagramHandler::answer(const Datagram& datagram, const probe::CookieRequest& request,
                                Instant now, Reply& reply) {
  probe::CookieAnswerText text;
  // A check that would find no session tells it from loss by the answer.
  copyInto(reply, text,
           probe::formatCookieAnswer(request.nonce, media_.cookieFor(datagram.source, now),
                                     datagram.source, text, media_.busyFor(datagram.source, now)));
  return Verdict::kAnswer;
}

// An echo spends from its session's bucket and the overall media bucket,
// both the session table's.
Verdict DatagramHandler::answer(const Datagram& datagram, const probe::MediaPacket& packet,
                                Instant now, Reply& reply) {
  const Instant arrival = datagram.arrival.count() != 0 ? datagram.arrival : now;
  probe::MediaEcho echo;
  const MediaVerdict verdict =
      media_.take(datagram.source, packet, now, arrival, datagram.trafficClass, echo);
  if (verdict == MediaVerdict::kEcho) {
    probe::MediaPacketBytes bytes;
    probe::formatMediaEcho(echo, bytes);
    std::copy(bytes.begin(), bytes.end(), reply.text.begin());
    reply.size = bytes.size();
    // The DSCP it came with, ECN clear: the check sees whether a marking
    // survives the way back as well as the way out.
    if (datagram.trafficClass >= 0) reply.trafficClass = datagram.trafficClass & 0xfc;
  } else if (verdict != MediaVerdict::kBadCookie) {
    // Every other refusal is one of the session table's limits; a bad
    // cookie is no limit, and its source may be forged.
    limiter_.countDrop(datagram.source.address, Limit::kMedia, now);
  }
  return kMediaVerdicts[at(verdict)].verdict;
}

// From the asked endpoint when there is one, else from the one reached,
// saying so; to the request's source either way. The answer is never larger
// than the request: the request is padded for the longest answer.
Verdict DatagramHandler::answer(const Datagram& datagram, const probe::NatRequest& request,
                                Instant /*now*/, Reply& reply) {
  probe::NatAnswer answer;
  answer.request = request;
  answer.source = datagram.source;
  answer.reached = plan_.roleOf(datagram.local, datagram.localPort);
  answer.endpoints = plan_.endpointsFor(datagram.local, datagram.localPort);
  const std::optional<probe::Endpoint> asked =
      answer.endpoints.find(probe::askedRole(answer.reached, request.ask));
  answer.outcome = asked ? probe::NatOutcome::kSent : probe::NatOutcome::kAbsent;
  if (asked) {
    reply.route.from = asked->address;
    reply.route.fromPort = asked->port;
  }
  probe::NatAnswerText text;
  copyInto(reply, text, probe::formatNatAnswer(answer, text));
  return Verdict::kAnswer;
}

// One media datagram per INVITE, when an alternate port is served: it
// spends from the rate limits as an answer does, goes only to the request's
// source address, never to a port refused as a source, and with the answer
// it follows takes no more bytes on the wire than the INVITE: the two
// payloads and the second datagram's IP and UDP headers within the
// request's payload.
void DatagramHandler::addMediaProbe(const Datagram& datagram,
                                    const probe::AlgMethodRequest& request, Instant now,
                                    Reply& reply) {
  const auto alternate = std::find_if(plan_.ports.begin(), plan_.ports.end(), [](const auto& port) {
    return port.role == probe::PortRole::kAlternate;
  });
  if (request.method != probe::AlgMethod::kInvite || !request.mediaPort ||
      alternate == plan_.ports.end() || probe::isRefusedSourcePort(*request.mediaPort)) {
    return;
  }
  probe::AlgMethodResponseText text;
  const std::size_t size =
      probe::formatAlgMethodResponse(request, datagram.source, text, alternate->port);
  const std::size_t secondHeaders = probe::udpHeaderBytes(datagram.source.address.family());
  if (size == 0 || size + probe::kMediaProbeSize + secondHeaders > request.size) return;
  if (limiter_.admit(datagram.source.address, now) != Admission::kAdmitted) return;
  copyInto(reply, text, size);
  probe::formatMediaProbe(request.token, reply.media);
  reply.mediaRoute = {{datagram.source.address, *request.mediaPort},
                      datagram.local,
                      datagram.interfaceIndex,
                      alternate->port};
  reply.hasMedia = true;
}

void DatagramHandler::count(Decision decision) {
  const VerdictCount& count = kVerdictCounts[at(decision.verdict)];
  const KindRules& kind = kKinds[at(decision.kind)];
  const auto counter = decision.verdict == Verdict::kAnswer    ? kind.answered
                       : decision.verdict == Verdict::kLimited ? kind.limited
                                                               : count.counter;
  ++(counters_.*counter);
  if (count.ignored) ++counters_.ignored;
}

Decision DatagramHandler::handle(const Datagram& datagram, Instant now, Reply& reply) {
  reply.size = 0;
  reply.hasMedia = false;
  reply.route = datagram.replyRoute();
  reply.trafficClass = -1;
  const Decision decision = decide(datagram, now, reply);
  // A response made to see whether it fits, then held back, is not sent.
  if (decision.verdict != Verdict::kAnswer) reply.size = 0;
  count(decision);
  counters_.pending = pending_.size();
  return decision;
}

void DatagramHandler::refresh(Instant now) { counters_.mediaSessions = media_.active(now); }

std::optional<Instant> DatagramHandler::nextDue() const {
  if (pending_.empty()) return std::nullopt;
  return std::max(pending_.nextDue(), limiter_.overallAvailableAt());
}

// A delayed answer is a reply like any other at the moment it leaves: it
// spends from the overall bucket then, or waits in the table for a token.
// Otherwise requests timed to fall due together would send a whole table's
// answers at once, past the overall limit.
bool DatagramHandler::takeDue(Instant now, ReplyRoute& route, Reply& reply) {
  if (pending_.empty() || pending_.nextDue() > now) return false;
  if (!limiter_.admitOverall(now)) {
    lastHeldBack_ = now;
    return false;
  }
  PendingAnswer answer;
  pending_.popDue(now, answer);
  // Held back if the bucket refused while it was due already.
  if (answer.due <= lastHeldBack_) ++counters_.lateAnswers;
  counters_.pending = pending_.size();
  route = answer.route;
  probe::DelayAnswerText text;
  copyInto(reply, text, probe::formatDelayAnswer(answer.request, answer.route.to, text));
  return true;
}

}  // namespace responder
