#include "check/sizes/sizes_run.h"

#include <algorithm>
#include <random>

#include "check/run/probe_channel.h"
#include "check/run/request_flight.h"
#include "net/route.h"
#include "probe/random_seed.h"
#include "probe/size_format.h"

namespace check {

namespace {

constexpr int kTries = 3;

struct Sent {
  unsigned bytes = 0;  // the request's size
  std::size_t request = 0;
  probe::SizeRequest size;
  std::optional<probe::SizeReply> reply;
};

class SizeRun {
 public:
  SizeRun(const probe::Endpoint& server, double timeoutS)
      : server_(server), timeoutS_(timeoutS), random_(probe::randomSeed()) {}

  SizeObservations run() {
    SizeObservations seen;
    seen.family = server_.family();
    int mtu = 0;
    if (net::routeMtuFor(server_, mtu) == 0 && mtu > 0) {
      seen.mtu = static_cast<unsigned>(mtu);
      seen.mtuFromRoute = true;
    }
    const std::vector<unsigned> sizes = sizesToTry(seen.mtu, seen.family);

    // Each size asks for a reply as large as itself: where it comes, both
    // ways passed.
    std::vector<Sent> whole;
    {
      RequestFlight flight(timeoutS_, kTries);
      const std::size_t socket = flight.openSocket(seen.family, net::Fragmenting::kAllowed);
      for (const unsigned size : sizes) whole.push_back(ask(flight, socket, size, size));
      collect(flight, whole);
    }

    // What got no reply asks again, as large and for a small reply: a
    // request that got up tells a reply lost on the way down from the
    // request lost on the way up, and the same size again tells either from
    // a request dropped by chance (or by the responder's rate limit). One
    // size goes with the don't-fragment bit.
    std::vector<Sent> again;
    {
      RequestFlight flight(timeoutS_, kTries);
      const std::size_t socket = flight.openSocket(seen.family, net::Fragmenting::kAllowed);
      for (const Sent& sent : whole) {
        if (sent.reply) continue;
        again.push_back(ask(flight, socket, sent.bytes, sent.bytes));
        again.push_back(ask(flight, socket, sent.bytes, probe::kMinSizeReply));
      }
      const unsigned fits = fittingPayload(seen.mtu, seen.family);
      std::optional<unsigned> largest;
      for (const Sent& sent : whole) {
        if (sent.reply && sent.bytes <= fits && sent.bytes > kBaselineSize) largest = sent.bytes;
      }
      std::optional<std::size_t> bitSocket;
      if (largest) {
        bitSocket = flight.openSocket(seen.family, net::Fragmenting::kForbidden);
        again.push_back(ask(flight, *bitSocket, *largest, probe::kMinSizeReply));
      }
      bool tooBig = false;
      while (const std::optional<RequestFlight::Arrival> arrival = flight.next()) {
        if (arrival->report && arrival->socket == bitSocket &&
            arrival->report->kind == net::IcmpReport::Kind::kFragmentationNeeded) {
          // Said too big: no reply will come, and none need be waited for.
          tooBig = true;
          flight.settle(again.back().request);
        }
        if (arrival->from && *arrival->from == server_) take(flight, again, *arrival);
      }
      if (largest) {
        const bool passed = again.back().reply.has_value();
        seen.dontFragment.push_back({*largest, passed, !passed && tooBig});
        again.pop_back();
      }
    }

    const auto replied = [](const Sent& sent) { return sent.reply.has_value(); };
    // Nothing came back at all: the server may answer no size request,
    // which says nothing of sizes.
    const bool anyReply = std::any_of(whole.begin(), whole.end(), replied) ||
                          std::any_of(again.begin(), again.end(), replied);
    for (const Sent& sent : whole) {
      SizeTry size{sent.bytes, std::nullopt, std::nullopt};
      const auto answered = [&](std::size_t replySize) -> const Sent* {
        if (replySize == sent.bytes && sent.reply) return &sent;
        for (const Sent& other : again) {
          if (other.bytes == sent.bytes && other.size.replySize == replySize && other.reply) {
            return &other;
          }
        }
        return nullptr;
      };
      if (const Sent* full = answered(sent.bytes)) {
        size.upstream = full->reply->arrived == sent.bytes;
        size.downstream = true;
      } else if (const Sent* up = answered(probe::kMinSizeReply)) {
        size.upstream = up->reply->arrived == sent.bytes;
        size.downstream = false;
      } else if (anyReply) {
        size.upstream = false;
      }
      seen.tried.push_back(size);
    }
    return seen;
  }

 private:
  Sent ask(RequestFlight& flight, std::size_t socket, unsigned size, std::size_t replySize) {
    Sent sent;
    sent.bytes = size;
    sent.size = {size, replySize, random_()};
    probe::SizeText text;
    const std::size_t length = probe::formatSizeRequest(sent.size, text);
    sent.request = flight.send(socket, server_, std::string(text.data(), length));
    return sent;
  }

  void collect(RequestFlight& flight, std::span<Sent> sent) {
    while (const std::optional<RequestFlight::Arrival> arrival = flight.next()) {
      if (arrival->from && *arrival->from == server_) take(flight, sent, *arrival);
    }
  }

  static void take(RequestFlight& flight, std::span<Sent> sent,
                   const RequestFlight::Arrival& arrival) {
    const std::optional<probe::SizeReply> reply = probe::parseSizeReply(asBytes(arrival.bytes));
    if (!reply) return;
    for (Sent& one : sent) {
      if (one.reply || reply->token != one.size.token || reply->size != one.size.replySize ||
          flight.socketOf(one.request) != arrival.socket) {
        continue;
      }
      one.reply = reply;
      flight.settle(one.request);
    }
  }

  probe::Endpoint server_;
  double timeoutS_;
  std::mt19937_64 random_;
};

}  // namespace

SizeResult runSizes(const probe::Endpoint& server, const SizesSettings& settings) {
  SizeRun run(server, settings.timeoutS);
  return judgeSizes(run.run());
}

}  // namespace check
