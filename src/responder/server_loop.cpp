#include "responder/server_loop.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "responder/log.h"

namespace responder {

namespace {

using std::chrono::milliseconds;

// Batches read between two looks at the signal descriptor, so that a steady
// flood cannot keep the responder from stopping.
constexpr int kBatchesPerWake = 16;

// A socket that keeps failing (out of memory, say) would be retried at once,
// forever, at full CPU: pause between tries, twice as long each time.
constexpr milliseconds kFirstPause{10};
constexpr milliseconds kLongestPause{1000};

const char* describe(RequestKind kind) {
  switch (kind) {
    case RequestKind::kProbe:
      return "probe";
    case RequestKind::kAlgTest:
      return "ALG test";
    case RequestKind::kDelay:
      return "delay request";
    case RequestKind::kCookie:
      return "cookie request";
    case RequestKind::kMedia:
      return "media packet";
    case RequestKind::kNat:
      return "NAT behaviour request";
    case RequestKind::kSize:
      return "size request";
    case RequestKind::kLimits:
      return "limits request";
    case RequestKind::kNone:
      break;
  }
  return "datagram";
}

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
    case Verdict::kTooLarge:
      return "ignored, the answer would be larger";
    case Verdict::kTableFull:
      return "ignored, no room for the answer";
    case Verdict::kBadCookie:
      return "ignored, no valid cookie";
    case Verdict::kSessionBusy:
      return "ignored, another session holds the source";
    case Verdict::kSessionOver:
      return "ignored, the session is over";
    case Verdict::kSessionsFull:
      return "ignored, no room for the session";
    case Verdict::kTotalLimited:
      return "limited, all sessions";
    case Verdict::kNotRequest:
      break;
  }
  return "ignored";
}

// Formatted on the stack: a line per request allocates nothing.
void logRequest(const Datagram& datagram, Decision decision) {
  probe::EndpointText from;
  probe::EndpointText to;
  const std::size_t fromSize = probe::formatEndpoint(datagram.source, from);
  const std::size_t toSize = probe::formatEndpoint({datagram.destination, 0}, to) - 2;  // no ":0"
  std::array<char, kMaxLogLine> line{};
  const int size = std::snprintf(line.data(), line.size(), "%s from %.*s to %.*s: %s",
                                 describe(decision.kind), static_cast<int>(fromSize), from.data(),
                                 static_cast<int>(toSize), to.data(), describe(decision.verdict));
  logLine(Priority::kInfo,
          {line.data(), std::min(static_cast<std::size_t>(std::max(size, 0)), line.size() - 1)});
}

// How long poll may wait: until the next delayed answer is due, rounded up
// to the millisecond, or for ever while none waits.
int pollTimeout(const DatagramHandler& handler, Instant now) {
  const std::optional<Instant> due = handler.nextDue();
  if (!due) return -1;
  if (*due <= now) return 0;
  return static_cast<int>(std::chrono::ceil<milliseconds>(*due - now).count());
}

Instant clockNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

// Counts a failed wait or read and pauses; true when the caller should look
// at its wakes (one came during the pause, or poll itself fails and cannot
// tell). Only the first failure of a run is logged: the count is in the
// summary, and a line per failure would flood the log instead.
class FailurePause {
 public:
  FailurePause(int wakeFd, Counters& counters, FailurePacing& pacing)
      : wakeFd_(wakeFd), counters_(counters), pacing_(pacing) {}

  bool failed(const char* call, int error) {
    ++counters_.receiveErrors;
    if (!pacing_.logged) {
      logLine(Priority::kError, std::string(call) +
                                    " failed: " + std::generic_category().message(error) +
                                    "; trying again after pauses");
      pacing_.logged = true;
    }
    pacing_.pause = std::clamp(pacing_.pause * 2, kFirstPause, kLongestPause);
    pollfd wake{wakeFd_, POLLIN, 0};
    const int ready = poll(&wake, 1, static_cast<int>(pacing_.pause.count()));
    if (ready >= 0) return ready > 0;
    // poll itself is what fails: sleep, then let the caller read its wakes.
    std::this_thread::sleep_for(pacing_.pause);
    return true;
  }
  void succeeded() { pacing_.pause = milliseconds{0}; }

 private:
  int wakeFd_;
  Counters& counters_;
  FailurePacing& pacing_;
};

// The listener a reply leaves by: the one bound to its address and port,
// else one on that port and the wildcard address of a family that has the
// address ("::" has both).
UdpListener& listenerFor(std::span<const std::unique_ptr<UdpListener>> listeners,
                         const ReplyRoute& route) {
  for (const auto& listener : listeners) {
    if (listener->localEndpoint() == probe::Endpoint{route.from, route.fromPort}) return *listener;
  }
  for (const auto& listener : listeners) {
    const probe::Endpoint& bound = listener->localEndpoint();
    if (bound.port == route.fromPort && bound.address.isUnspecified() &&
        (!bound.address.isIpv4() || route.from.isIpv4()))
      return *listener;
  }
  return *listeners.front();
}

std::uint64_t sendAll(std::span<const std::unique_ptr<UdpListener>> listeners) {
  std::uint64_t unsent = 0;
  for (const auto& listener : listeners) unsent += listener->sendQueued();
  return unsent;
}

}  // namespace

void serve(std::span<const std::unique_ptr<UdpListener>> listeners, DatagramHandler& handler,
           int wakeFd, bool verbose, FailurePacing& pacing) {
  Counters& counters = handler.counters();
  FailurePause failures(wakeFd, counters, pacing);
  Reply reply;
  ReplyRoute route;
  // The listeners, then the wakes.
  std::vector<pollfd> waits;
  for (const auto& listener : listeners) waits.push_back({listener->fd(), POLLIN, 0});
  waits.push_back({wakeFd, POLLIN, 0});
  for (;;) {
    if (poll(waits.data(), waits.size(), pollTimeout(handler, clockNow())) < 0) {
      // EINTR: the signals we stop on are blocked, others just wake us.
      if (errno != EINTR && failures.failed("poll", errno)) return;
      continue;
    }
    if (waits.back().revents != 0) return;
    for (std::size_t l = 0; l < listeners.size(); ++l) {
      UdpListener& listener = *listeners[l];
      for (int batch = 0; batch < kBatchesPerWake && waits[l].revents != 0; ++batch) {
        const UdpListener::Receipt receipt = listener.receive();
        if (receipt.error != 0) {
          if (failures.failed("recvmmsg", receipt.error)) return;
          break;
        }
        failures.succeeded();
        if (receipt.count == 0) break;
        const Instant now = clockNow();
        for (std::size_t i = 0; i < receipt.count; ++i) {
          const Datagram& datagram = listener.datagram(i);
          const Decision decision = handler.handle(datagram, now, reply);
          // By the listener it came to, or the one a behaviour request
          // asked to answer from.
          if (decision.verdict == Verdict::kAnswer) {
            listenerFor(listeners, reply.route)
                .queue(reply.route, reply.bytes(), reply.trafficClass);
            if (reply.hasMedia) {
              listenerFor(listeners, reply.mediaRoute).queue(reply.mediaRoute, reply.media);
            }
          }
          if (verbose && decision.kind != RequestKind::kNone) logRequest(datagram, decision);
        }
        counters.unsent += sendAll(listeners);
        if (receipt.count < UdpListener::kBatch) break;
      }
    }
    const Instant now = clockNow();
    while (handler.takeDue(now, route, reply))
      listenerFor(listeners, route).queue(route, reply.bytes());
    counters.unsent += sendAll(listeners);
  }
}

}  // namespace responder
