#include "responder/datagram_handler.h"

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

RequestKind kindOf(std::span<const std::uint8_t> payload, std::optional<probe::DelayRequest>& delay,
                   std::optional<probe::AlgRequest>& alg) {
  if (probe::isProbe(payload)) return RequestKind::kProbe;
  delay = probe::parseDelayRequest(payload);
  if (delay) return RequestKind::kDelay;
  alg = probe::parseAlgRequest(payload);
  if (alg) return RequestKind::kAlgTest;
  return RequestKind::kNone;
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
                                 const PendingLimits& pending, const MediaLimits& media)
    : limiter_(limits, hashKey),
      cookieLimiter_(media.cookies, hashKey ^ 0x6d65646961ULL),
      media_(media),
      pending_(pending) {}

Decision DatagramHandler::decide(const Datagram& datagram, Instant now, Reply& reply) {
  if (datagram.toMediaPort) return decideMedia(datagram, now, reply);
  std::optional<probe::DelayRequest> delay;
  std::optional<probe::AlgRequest> alg;
  const RequestKind kind = kindOf(datagram.payload, delay, alg);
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
      probe::AlgResponseText text;
      const std::size_t size = probe::formatAlgResponse(*alg, datagram.source, text);
      if (size == 0) return {kind, Verdict::kTooLarge};
      if (!limiter_.admit(datagram.source.address, now)) return {kind, Verdict::kLimited};
      copyInto(reply, text, size);
      return {kind, Verdict::kAnswer};
    }
    case RequestKind::kDelay:
      return {kind, answerDelay(datagram, *delay, now, reply)};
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

Decision DatagramHandler::handle(const Datagram& datagram, Instant now, Reply& reply) {
  reply.size = 0;
  reply.trafficClass = -1;
  const Decision decision = decide(datagram, now, reply);
  count(decision);
  counters_.pending = pending_.size();
  if (datagram.toMediaPort) counters_.mediaSessions = media_.active(now);
  return decision;
}

void DatagramHandler::refresh(Instant now) { counters_.mediaSessions = media_.active(now); }

void DatagramHandler::count(const Decision& decision) {
  switch (decision.verdict) {
    case Verdict::kAnswer:
      switch (decision.kind) {
        case RequestKind::kProbe:
          ++counters_.answered;
          break;
        case RequestKind::kAlgTest:
          ++counters_.answeredAlg;
          break;
        case RequestKind::kDelay:
          ++counters_.answeredDelayed;
          break;
        case RequestKind::kCookie:
          ++counters_.mediaCookies;
          break;
        case RequestKind::kMedia:
          ++counters_.mediaEchoed;
          break;
        case RequestKind::kNone:
          break;
      }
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
}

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
