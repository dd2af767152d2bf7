#include "net/wait_reply.h"

#include <chrono>

namespace net {

bool endsWait(IcmpReport::Kind kind) {
  switch (kind) {
    case IcmpReport::Kind::kPortUnreachable:
    case IcmpReport::Kind::kHostUnreachable:
    case IcmpReport::Kind::kNetUnreachable:
    case IcmpReport::Kind::kProhibited:
      return true;
    case IcmpReport::Kind::kNone:
    case IcmpReport::Kind::kTimeExceeded:
    case IcmpReport::Kind::kFragmentationNeeded:
    case IcmpReport::Kind::kOther:
      break;
  }
  return false;
}

Reply waitForReply(UdpSocket& socket, const std::optional<probe::Endpoint>& peer, void* buffer,
                   std::size_t capacity, UdpSocket::Deadline deadline, ReportsThatEnd ending) {
  Reply reply;
  for (;;) {
    bool readable = false;
    if (const int code = socket.waitReadable(deadline, readable)) {
      reply.kind = Reply::Kind::kError;
      reply.error = code;
      return reply;
    }
    if (!readable) return reply;
    const Receipt receipt = socket.receive(buffer, capacity);
    switch (receipt.kind) {
      case Receipt::Kind::kDatagram:
        if (peer && receipt.from == *peer) {
          reply.kind = Reply::Kind::kDatagram;
          reply.size = receipt.size;
          reply.truncated = receipt.truncated;
          return reply;
        }
        break;  // a stranger's, too long or not
      case Receipt::Kind::kRefused:
        reply.kind = Reply::Kind::kRefused;
        reply.report = receipt.report;
        return reply;
      case Receipt::Kind::kReport:
        // A TTL run out or a smaller path: the probe may still be answered.
        if (ending == ReportsThatEnd::kUnreachableToo && endsWait(receipt.report.kind)) {
          reply.kind = Reply::Kind::kUnreachable;
          reply.report = receipt.report;
          return reply;
        }
        break;
      case Receipt::Kind::kNothing:
        break;  // a report about another destination woke the wait
      case Receipt::Kind::kError:
        reply.kind = Reply::Kind::kError;
        reply.error = receipt.error;
        return reply;
    }
    // Wait on, though never past the deadline while strangers keep sending.
    if (std::chrono::steady_clock::now() >= deadline) return reply;
  }
}

}  // namespace net
