#include "responder/datagram_handler.h"

#include <type_traits>
#include <utility>

#include "probe/probe.h"
#include "probe/source_ports.h"

namespace responder {

namespace {

template <std::size_t N>
void copyInto(Reply& reply, const std::array<char, N>& text, std::size_t size) {
  static_assert(N <= kMaxReplySize);
  std::copy_n(text.begin(), size, reply.text.begin());
  reply.size = size;
}

// What a request that is not a probe asks, as its parser read it; the ALG
// test has two shapes, the OPTIONS and the other methods.
struct Parsed {
  std::optional<probe::DelayRequest> delay;
  std::optional<probe::AlgRequest> alg;
  std::optional<probe::AlgMethodRequest> algMethod;
  std::optional<probe::NatRequest> nat;
  std::optional<probe::SizeRequest> size;
};

RequestKind kindOf(std::span<const std::uint8_t> payload, Parsed& parsed) {
  if (probe::isProbe(payload)) return RequestKind::kProbe;
  parsed.delay = probe::parseDelayRequest(payload);
  if (parsed.delay) return RequestKind::kDelay;
  parsed.nat = probe::parseNatRequest(payload);
  if (parsed.nat) return RequestKind::kNat;
  parsed.size = probe::parseSizeRequest(payload);
  if (parsed.size) return RequestKind::kSize;
  parsed.alg = probe::parseAlgRequest(payload);
  if (parsed.alg) return RequestKind::kAlgTest;
  parsed.algMethod = probe::parseAlgMethodRequest(payload);
  if (parsed.algMethod) return RequestKind::kAlgTest;
  return RequestKind::kNone;
}

// The response to either shape, or 0 when it would be larger than the request.
std::size_t formatAlg(const Parsed& parsed, const probe::Endpoint& source, Reply& reply) {
  if (parsed.alg) {
    probe::AlgResponseText text;
    const std::size_t size = probe::formatAlgResponse(*parsed.alg, source, text);
    copyInto(reply, text, size);
    return size;
  }
  probe::AlgMethodResponseText text;
  const std::size_t size = probe::formatAlgMethodResponse(*parsed.algMethod, source, text);
  copyInto(reply, text, size);
  return size;
}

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

Verdict verdictOf(MediaVerdict verdict) {
  switch (verdict) {
    case MediaVerdict::kEcho:
      return Verdict::kAnswer;
    case MediaVerdict::kBadCookie:
      return Verdict::kBadCookie;
    case MediaVerdict::kBusy:
      return Verdict::kSessionBusy;
    case MediaVerdict::kOver:
      return Verdict::kSessionOver;
    case MediaVerdict::kTableFull:
      return Verdict::kSessionsFull;
    case MediaVerdict::kLimited:
      return Verdict::kLimited;
    case MediaVerdict::kTotalLimited:
      break;
  }
  return Verdict::kTotalLimited;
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

Decision DatagramHandler::decide(const Datagram& datagram, Instant now, Reply& reply) {
  // What was kept of a cut datagram may read as a request it never was.
  if (datagram.truncated) return {RequestKind::kNone, Verdict::kNotRequest};
  if (datagram.toMediaPort) return decideMedia(datagram, now, reply);
  Parsed parsed;
  const RequestKind kind = kindOf(datagram.payload, parsed);
  if (kind == RequestKind::kNone) return {kind, Verdict::kNotRequest};
  if (const std::optional<Verdict> refused = refusal(datagram)) return {kind, *refused};
  switch (kind) {
    case RequestKind::kProbe: {
      if (!limiter_.admit(datagram.source.address, now)) return {kind, Verdict::kLimited};
      probe::ReplyText text;
      copyInto(reply, text, probe::formatReply(datagram.source, text));
      return {kind, Verdict::kAnswer};
    }
    case RequestKind::kAlgTest: {
      // Formatted before the limits are asked, so that a request whose
      // response would not fit costs its source nothing.
      if (formatAlg(parsed, datagram.source, reply) == 0) return {kind, Verdict::kTooLarge};
      if (!limiter_.admit(datagram.source.address, now)) {
        reply.size = 0;
        return {kind, Verdict::kLimited};
      }
      if (parsed.algMethod) addMediaProbe(datagram, *parsed.algMethod, now, reply);
      return {kind, Verdict::kAnswer};
    }
    case RequestKind::kDelay:
      return {kind, answerDelay(datagram, *parsed.delay, now, reply)};
    case RequestKind::kNat:
      if (!limiter_.admit(datagram.source.address, now)) return {kind, Verdict::kLimited};
      answerNat(datagram, *parsed.nat, reply);
      return {kind, Verdict::kAnswer};
    case RequestKind::kSize:
      if (!limiter_.admit(datagram.source.address, now)) return {kind, Verdict::kLimited};
      // Exactly the size asked for, never more than arrived: the parser
      // took only a request whose reply fits it.
      static_assert(std::is_same_v<decltype(reply.text), probe::SizeText>);
      reply.size = probe::makeSizeReply(*parsed.size, reply.text);
      return {kind, Verdict::kAnswer};
    case RequestKind::kCookie:
    case RequestKind::kMedia:
    case RequestKind::kNone:
      break;
  }
  return {kind, Verdict::kNotRequest};
}

// The media port takes only its own two requests, under the common rules and
// limits of its own: a cookie costs a token of the cookie limits, an echo
// one of its session's and the overall media bucket.
Decision DatagramHandler::decideMedia(const Datagram& datagram, Instant now, Reply& reply) {
  const std::optional<probe::MediaNonce> nonce = probe::parseCookieRequest(datagram.payload);
  const std::optional<probe::MediaPacket> packet =
      nonce ? std::nullopt : probe::parseMediaPacket(datagram.payload);
  const RequestKind kind = nonce    ? RequestKind::kCookie
                           : packet ? RequestKind::kMedia
                                    : RequestKind::kNone;
  if (kind == RequestKind::kNone) return {kind, Verdict::kNotRequest};
  if (const std::optional<Verdict> refused = refusal(datagram)) return {kind, *refused};
  if (nonce) {
    if (!cookieLimiter_.admit(datagram.source.address, now)) return {kind, Verdict::kLimited};
    probe::CookieAnswerText text;
    copyInto(reply, text,
             probe::formatCookieAnswer(*nonce, media_.cookieFor(datagram.source, now),
                                       datagram.source, text));
    return {kind, Verdict::kAnswer};
  }
  const Instant arrival = datagram.arrival.count() != 0 ? datagram.arrival : now;
  probe::MediaEcho echo;
  const MediaVerdict verdict =
      media_.take(datagram.source, *packet, now, arrival, datagram.trafficClass, echo);
  if (verdict == MediaVerdict::kEcho) {
    probe::MediaPacketBytes bytes;
    probe::formatMediaEcho(echo, bytes);
    std::copy(bytes.begin(), bytes.end(), reply.text.begin());
    reply.size = bytes.size();
    // The DSCP it came with, ECN clear: the check sees whether a marking
    // survives the way back as well as the way out.
    if (datagram.trafficClass >= 0) reply.trafficClass = datagram.trafficClass & 0xfc;
  }
  return {kind, verdictOf(verdict)};
}

// The limits come first: they are cheap, and they bound how often the table
// is searched. A request they let through spends its token even when the
// table then has no room.
Verdict DatagramHandler::answerDelay(const Datagram& datagram, const probe::DelayRequest& request,
                                     Instant now, Reply& reply) {
  if (!limiter_.admit(datagram.source.address, now)) return Verdict::kLimited;
  const SourceKeys source = sourceKeysOf(datagram.source.address);
  if (!pending_.hasRoomFor(source)) return Verdict::kTableFull;
  pending_.add(source,
               {now + std::chrono::seconds{request.seconds}, datagram.replyRoute(), request});
  probe::DelayReceiptText text;
  copyInto(reply, text, probe::formatDelayReceipt(request, text));
  return Verdict::kAnswer;
}

// From the asked endpoint when there is one, else from the one reached,
// saying so; to the request's source either way. The answer is never larger
// than the request: the request is padded for the longest answer.
void DatagramHandler::answerNat(const Datagram& datagram, const probe::NatRequest& request,
                                Reply& reply) const {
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
  copyInto(reply, text, probe::makeNatAnswer(answer, text));
}

// One media datagram per INVITE, when an alternate port is served: it
// spends from the rate limits as an answer does, goes only to the request's
// source address, never to a port refused as a source, and with the answer
// it follows is no larger than the INVITE.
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
  if (size == 0 || size + probe::kMediaProbeSize > request.size) return;
  if (!limiter_.admit(datagram.source.address, now)) return;
  copyInto(reply, text, size);
  probe::formatMediaProbe(request.token, reply.media);
  reply.mediaRoute = {{datagram.source.address, *request.mediaPort},
                      datagram.local,
                      datagram.interfaceIndex,
                      alternate->port};
  reply.hasMedia = true;
}

std::uint64_t& DatagramHandler::answeredCounter(RequestKind kind) {
  switch (kind) {
    case RequestKind::kAlgTest:
      return counters_.answeredAlg;
    case RequestKind::kDelay:
      return counters_.answeredDelayed;
    case RequestKind::kNat:
      return counters_.answeredNat;
    case RequestKind::kSize:
      return counters_.answeredSize;
    case RequestKind::kCookie:
      return counters_.mediaCookies;
    case RequestKind::kMedia:
      return counters_.mediaEchoed;
    case RequestKind::kProbe:
    case RequestKind::kNone:
      break;
  }
  return counters_.answered;
}

Decision DatagramHandler::handle(const Datagram& datagram, Instant now, Reply& reply) {
  reply.size = 0;
  reply.hasMedia = false;
  reply.route = datagram.replyRoute();
  reply.trafficClass = -1;
  const Decision decision = decide(datagram, now, reply);
  switch (decision.verdict) {
    case Verdict::kAnswer:
      ++answeredCounter(decision.kind);
      break;
    case Verdict::kLimited:
      ++(decision.kind == RequestKind::kCookie  ? counters_.cookiesLimited
         : decision.kind == RequestKind::kMedia ? counters_.mediaLimited
                                                : counters_.limited);
      break;
    case Verdict::kTotalLimited:
      ++counters_.mediaTotalLimited;
      break;
    case Verdict::kBadCookie:
      ++counters_.mediaBadCookie;
      break;
    case Verdict::kSessionBusy:
      ++counters_.mediaBusy;
      break;
    case Verdict::kSessionOver:
      ++counters_.mediaOver;
      break;
    case Verdict::kSessionsFull:
      ++counters_.mediaTableFull;
      break;
    case Verdict::kTableFull:
      ++counters_.tableFull;
      break;
    case Verdict::kNotRequest:
      ++counters_.ignored;
      ++counters_.ignoredNotRequest;
      break;
    case Verdict::kRefusedSourcePort:
      ++counters_.ignored;
      ++counters_.ignoredSourcePort;
      break;
    case Verdict::kNotUnicast:
      ++counters_.ignored;
      ++counters_.ignoredNotUnicast;
      break;
    case Verdict::kTooLarge:
      ++counters_.ignored;
      ++counters_.ignoredTooLarge;
      break;
  }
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
