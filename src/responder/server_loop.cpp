#include "responder/server_loop.h"

#include <poll.h>

#include <chrono>
#include <cstdio>

namespace responder {

namespace {

// Batches read between two looks at the signal descriptor, so that a steady
// flood cannot keep the responder from stopping.
constexpr int kBatchesPerWake = 16;

const char* describe(Verdict verdict) {
  switch (verdict) {
    case Verdict::kAnswer:
      return "answered";
    case Verdict::kLimited:
      return "limited";
    case Verdict::kRefusedSourcePort:
      return "ignored, refused source port";
    case Verdict::kNotUnicast:
      return "ignored, not unicast";
    case Verdict::kNotProbe:
      break;
  }
  return "ignored";
}

void logProbe(const Datagram& datagram, Verdict verdict) {
  probe::EndpointText from;
  probe::EndpointText to;
  const std::size_t fromSize = probe::formatEndpoint(datagram.source, from);
  const std::size_t toSize = probe::formatEndpoint({datagram.destination, 0}, to) - 2;  // no ":0"
  std::fprintf(stderr, "dorodurur-responder: probe from %.*s to %.*s: %s\n",
               static_cast<int>(fromSize), from.data(), static_cast<int>(toSize), to.data(),
               describe(verdict));
}

}  // namespace

std::uint64_t serve(UdpListener& listener, DatagramHandler& handler, int signalFd, bool verbose) {
  std::uint64_t unsent = 0;
  probe::ReplyText reply;
  pollfd waits[2] = {{listener.fd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
  for (;;) {
    if (poll(waits, 2, -1) < 0) continue;  // EINTR: the signals we stop on are blocked
    if (waits[1].revents != 0) return unsent;
    for (int batch = 0; batch < kBatchesPerWake; ++batch) {
      const std::size_t count = listener.receive();
      if (count == 0) break;
      const Instant now = std::chrono::steady_clock::now().time_since_epoch();
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t replySize = 0;
        const Verdict verdict = handler.handle(listener.datagram(i), now, reply, replySize);
        if (verdict == Verdict::kAnswer) listener.queueReply(i, reply, replySize);
        if (verbose && verdict != Verdict::kNotProbe) logProbe(listener.datagram(i), verdict);
      }
      unsent += listener.sendQueued();
      if (count < UdpListener::kBatch) break;
    }
  }
}

}  // namespace responder
