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

// The ALG test's two shapes: the OPTIONS, and the other methods.
struct AlgRequests {
  std::optional<probe::AlgRequest> options;
  std::optional<probe::AlgMethodRequest> method;
};

RequestKind kindOf(std::span<const std::uint8_t> payload, std::optional<probe::DelayRequest>& delay,
                   AlgRequests& alg) {
  if (probe::isProbe(payload)) return RequestKind::kProbe;
  delay = probe::parseDelayRequest(payload);
  if (delay) return RequestKind::kDelay;
  alg.options = probe::parseAlgRequest(payload);
  if (alg.options) return RequestKind::kAlgTest;
  alg.method = probe::parseAlgMethodRequest(payload);
  if (alg.method) return RequestKind::kAlgTest;
  return RequestKind::kNone;
}

// The response to either shape, or 0 when it would be larger than the request.
std::size_t formatAlg(const AlgRequests& alg, const probe::Endpoint& source, Reply& reply) {
  if (alg.options) {
    probe::AlgResponseText text;
    const std::size_t size = probe::formatAlgResponse(*alg.options, source, text);
    copyInto(reply, text, size);
    return size;
  }
  probe::AlgMethodResponseText text;
  const std::size_t size = probe::formatAlgMethodResponse(*alg.method, source, text);
  copyInto(reply, text, size);
  return size;
}

}  // namespace

DatagramHandler::DatagramHandler(const RateLimits& limits, std::uint64_t hashKey,
                                 const PendingLimits& pending)
    : limiter_(limits, hashKey), pending_(pending) {}

Decision DatagramHandler::decide(const Datagram& datagram, Instant now, Reply& reply) {
  std::optional<probe::DelayRequest> delay;
  AlgRequests alg;
  const RequestKind kind = kindOf(datagram.payload, delay, alg);
  if (kind == RequestKind::kNone) return {kind, Verdict::kNotRequest};
  if (probe::isRefusedSourcePort(datagram.source.port)) return {kind, Verdict::kRefusedSourcePort};
  // A request to a group or broadcast address reaches every responder
  // listening there, and each would answer: one datagram, many replies. On
  // IPv4 a subnet broadcast shows as a header destination other than the
  // local address the system picked for the reply. A group or empty source
  // is forged.
  if (datagram.destination.isMulticastOrBroadcast() || datagram.destination != datagram.local ||
      datagram.source.address.isMulticastOrBroadcast() || datagram.source.address.isUnspecified()) {
    return {kind, Verdict::kNotUnicast};
  }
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
      if (formatAlg(alg, datagram.source, reply) == 0) return {kind, Verdict::kTooLarge};
      if (!limiter_.admit(datagram.source.address, now)) {
        reply.size = 0;
        return {kind, Verdict::kLimited};
      }
      return {kind, Verdict::kAnswer};
    }
    case RequestKind::kDelay:
      return {kind, answerDelay(datagram, *delay, now, reply)};
    case RequestKind::kNone:
      break;
  }
  return {kind, Verdict::kNotRequest};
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
  const Decision decision = decide(datagram, now, reply);
  switch (decision.verdict) {
    case Verdict::kAnswer:
      ++(decision.kind == RequestKind::kProbe     ? counters_.answered
         : decision.kind == RequestKind::kAlgTest ? counters_.answeredAlg
                                                  : counters_.answeredDelayed);
      break;
    case Verdict::kLimited:
      ++counters_.limited;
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
