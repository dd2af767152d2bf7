#include "responder/datagram_handler.h"

#include "probe/probe.h"
#include "responder/source_port_policy.h"

namespace responder {

DatagramHandler::DatagramHandler(const RateLimits& limits, std::uint64_t hashKey)
    : limiter_(limits, hashKey) {}

Verdict DatagramHandler::decide(const Datagram& datagram, Instant now) {
  if (!probe::isProbe(datagram.payload)) return Verdict::kNotProbe;
  if (isRefusedSourcePort(datagram.source.port)) return Verdict::kRefusedSourcePort;
  // A probe to a group or broadcast address reaches every responder listening
  // there, and each would answer: one datagram, many replies. On IPv4 a subnet
  // broadcast shows as a header destination other than the local address the
  // system picked for the reply. A group or empty source is forged.
  if (datagram.destination.isMulticastOrBroadcast() || datagram.destination != datagram.local ||
      datagram.source.address.isMulticastOrBroadcast() || datagram.source.address.isUnspecified()) {
    return Verdict::kNotUnicast;
  }
  if (!limiter_.admit(datagram.source.address, now)) return Verdict::kLimited;
  return Verdict::kAnswer;
}

Verdict DatagramHandler::handle(const Datagram& datagram, Instant now, probe::ReplyText& reply,
                                std::size_t& replySize) {
  const Verdict verdict = decide(datagram, now);
  replySize = 0;
  switch (verdict) {
    case Verdict::kAnswer:
      replySize = probe::formatReply(datagram.source, reply);
      ++counters_.answered;
      break;
    case Verdict::kLimited:
      ++counters_.limited;
      break;
    case Verdict::kNotProbe:
    case Verdict::kRefusedSourcePort:
    case Verdict::kNotUnicast:
      ++counters_.ignored;
      break;
  }
  return verdict;
}

}  // namespace responder
