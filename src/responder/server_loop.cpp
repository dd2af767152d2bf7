#include "responder/server_loop.h"

#include <errno.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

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

// Counts a failed wait or read and pauses; true when a stop signal came
// during the pause. Only the first failure of a run is logged: the count is
// in the summary, and a line per failure would flood the log instead.
class FailurePause {
 public:
  FailurePause(int signalFd, Counters& counters) : signalFd_(signalFd), counters_(counters) {}

  bool failed(const char* call, int error) {
    ++counters_.receiveErrors;
    if (!logged_) {
      std::fprintf(stderr, "dorodurur-responder: %s failed: %s; trying again after pauses\n", call,
                   std::generic_category().message(error).c_str());
      logged_ = true;
    }
    pause_ = std::clamp(pause_ * 2, kFirstPause, kLongestPause);
    pollfd stop{signalFd_, POLLIN, 0};
    const int ready = poll(&stop, 1, static_cast<int>(pause_.count()));
    if (ready >= 0) return ready > 0;
    // poll itself is what fails: sleep, then look for a stop signal without it.
    std::this_thread::sleep_for(pause_);
    signalfd_siginfo signal;
    return read(signalFd_, &signal, sizeof signal) == static_cast<ssize_t>(sizeof signal);
  }
  void succeeded() { pause_ = milliseconds{0}; }

 private:
  int signalFd_;
  Counters& counters_;
  milliseconds pause_{0};
  bool logged_ = false;
};

}  // namespace

void serve(UdpListener& listener, DatagramHandler& handler, int signalFd, bool verbose) {
  Counters& counters = handler.counters();
  FailurePause failures(signalFd, counters);
  probe::ReplyText reply;
  pollfd waits[2] = {{listener.fd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
  for (;;) {
    if (poll(waits, 2, -1) < 0) {
      // EINTR: the signals we stop on are blocked, others just wake us.
      if (errno != EINTR && failures.failed("poll", errno)) return;
      continue;
    }
    if (waits[1].revents != 0) return;
    for (int batch = 0; batch < kBatchesPerWake; ++batch) {
      const UdpListener::Receipt receipt = listener.receive();
      if (receipt.error != 0) {
        if (failures.failed("recvmmsg", receipt.error)) return;
        break;
      }
      failures.succeeded();
      if (receipt.count == 0) break;
      const Instant now = std::chrono::steady_clock::now().time_since_epoch();
      for (std::size_t i = 0; i < receipt.count; ++i) {
        std::size_t replySize = 0;
        const Verdict verdict = handler.handle(listener.datagram(i), now, reply, replySize);
        if (verdict == Verdict::kAnswer) listener.queueReply(i, reply, replySize);
        if (verbose && verdict != Verdict::kNotProbe) logProbe(listener.datagram(i), verdict);
      }
      counters.unsent += listener.sendQueued();
      if (receipt.count < UdpListener::kBatch) break;
    }
  }
}

}  // namespace responder
