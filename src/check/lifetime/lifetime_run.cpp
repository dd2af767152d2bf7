#include "check/lifetime/lifetime_run.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "check/lifetime/lifetime_schedule.h"
#include "check/run/probe_channel.h"
#include "check/run/seconds.h"
#include "probe/delay_format.h"
#include "probe/random_seed.h"

namespace check {

namespace {

using Clock = std::chrono::steady_clock;

struct Flight {
  probe::DelayRequest request;
  std::unique_ptr<ProbeChannel> channel;
  Clock::time_point sentAt;
  int tries = 0;
  bool acknowledged = false;
};

// Each try from a socket of its own, with a request of its own: a request
// resent from the same socket would refresh the mapping it is measuring, and
// the first one's answer, if it got through, would come early and refresh it
// again. A fresh socket's mapping has carried this one request (and its
// receipt) and nothing else, so the idle time is the delay asked.
void send(Flight& flight, const probe::Endpoint& server, std::mt19937_64& random) {
  flight.request.nonce = random();
  flight.channel = std::make_unique<ProbeChannel>(server.family(), 0);
  probe::DelayRequestText text;
  probe::formatDelayRequest(flight.request, text);
  flight.sentAt = Clock::now();
  ++flight.tries;
  flight.channel->send(server, std::string_view(text.data(), text.size()));
}

// When the request next needs seeing to if nothing comes: its retry while
// unacknowledged, the end of its wait once acknowledged.
Clock::time_point deadlineOf(const Flight& flight, Clock::duration timeout) {
  if (!flight.acknowledged) return flight.sentAt + timeout;
  return flight.sentAt + std::chrono::seconds(flight.request.seconds) + timeout;
}

}  // namespace

LifetimeSearch searchBindingLifetime(const probe::Endpoint& server, unsigned maxDelayS,
                                     unsigned budgetS, double timeoutS, std::size_t places,
                                     const std::function<void(const LifetimeFlight&)>& progress) {
  std::mt19937_64 random(probe::randomSeed());
  const auto timeout = toDuration(timeoutS);
  LifetimeSchedule schedule(maxDelayS, budgetS, places);
  std::map<std::uint32_t, Flight> flights;
  // Tries never acknowledged: the server may hold a place for each until its
  // delay ends, as their receipt may be what was lost.
  std::vector<Clock::time_point> held;
  const Clock::time_point begin = Clock::now();
  const auto since = [&](Clock::time_point at) {
    return std::chrono::duration<double>(at - begin).count();
  };
  const auto tell = [&](LifetimeFlight::Kind kind, const Flight& flight) {
    if (!progress) return;
    LifetimeFlight event;
    event.kind = kind;
    event.delayS = flight.request.seconds;
    event.soFar = schedule.result();
    event.inFlight = flights.size();
    const Clock::time_point now = Clock::now();
    event.elapsedS = since(now);
    if (kind == LifetimeFlight::Kind::kEarly) {
      event.earlyAfterS = std::chrono::duration<double>(now - flight.sentAt).count();
    }
    for (const auto& [id, each] : flights) {
      const Clock::time_point due =
          each.sentAt + std::chrono::seconds(each.request.seconds) + timeout;
      event.waitUntilS = std::max(event.waitUntilS, since(due));
    }
    progress(event);
  };
  bool learnedAny = false;
  int fruitless = 0;  // outcomes that told nothing: never acknowledged, or early
  std::size_t first = 0;
  std::vector<ProbeChannel*> waiting;
  for (;;) {
    const Clock::time_point now = Clock::now();
    std::erase_if(held, [&](Clock::time_point until) { return until <= now; });
    for (const LifetimeAsk& ask : schedule.start(since(now), held.size())) {
      Flight& flight = flights[ask.id];
      flight.request.seconds = ask.delayS;
      send(flight, server, random);
      if (!learnedAny) ++first;
      tell(LifetimeFlight::Kind::kStarted, flight);
    }
    if (schedule.done()) break;
    // A server that answers no delay request (or answers at once): every
    // request so far told nothing.
    if (!learnedAny && fruitless > 0 && static_cast<std::size_t>(fruitless) >= first) {
      return {};
    }
    waiting.clear();
    Clock::time_point until = Clock::time_point::max();
    for (const auto& [id, flight] : flights) {
      waiting.push_back(flight.channel.get());
      until = std::min(until, deadlineOf(flight, timeout));
    }
    // Nothing in flight, every place possibly held: until the first frees.
    for (const Clock::time_point each : held) until = std::min(until, each);
    if (waiting.empty()) {
      std::this_thread::sleep_until(until);
    } else {
      ProbeChannel::waitForAny(waiting, until);
    }
    bool changed = false;
    for (auto it = flights.begin(); it != flights.end();) {
      Flight& flight = it->second;
      const ChannelEvent event = flight.channel->receive(Clock::now() - timeout);
      const Clock::time_point at = Clock::now();
      std::optional<std::optional<bool>> outcome;
      LifetimeFlight::Kind kind = LifetimeFlight::Kind::kAnswered;
      // The server's own refusal, not a firewall's reject on the way: no
      // responder listens there, and no later request would find one.
      if (event.kind == ChannelEvent::Kind::kRefused &&
          (!event.offender || *event.offender == server.address)) {
        tell(LifetimeFlight::Kind::kRefused, flight);
        return {learnedAny ? std::optional(schedule.result()) : std::nullopt, true};
      }
      if (event.kind == ChannelEvent::Kind::kDatagram) {
        const auto bytes = asBytes(event.bytes);
        if (const auto receipt = probe::parseDelayReceipt(bytes); receipt == flight.request) {
          flight.acknowledged = true;
        } else if (const auto answer = probe::parseDelayAnswer(bytes);
                   answer && answer->request == flight.request) {
          const auto after = std::chrono::duration<double>(at - flight.sentAt).count();
          const bool early = after < flight.request.seconds - kEarlyAnswerMarginS;
          // An early answer is no evidence either way.
          outcome = early ? std::optional<bool>() : std::optional<bool>(true);
          kind = early ? LifetimeFlight::Kind::kEarly : LifetimeFlight::Kind::kAnswered;
        }
      }
      if (!outcome && !flight.acknowledged && at - flight.sentAt >= timeout) {
        held.push_back(flight.sentAt + std::chrono::seconds(flight.request.seconds));
        if (flight.tries == kRequestTries) {
          outcome = std::optional<bool>();  // never got through: nothing known
          kind = LifetimeFlight::Kind::kUnacknowledged;
        } else {
          send(flight, server, random);
        }
      }
      if (!outcome && flight.acknowledged &&
          at - flight.sentAt >= std::chrono::seconds(flight.request.seconds) + timeout) {
        // Lost: the mapping died, or the answer was dropped on the way.
        outcome = false;
        kind = LifetimeFlight::Kind::kLost;
      }
      if (!outcome) {
        ++it;
        continue;
      }
      learnedAny = learnedAny || outcome->has_value();
      if (!outcome->has_value()) ++fruitless;
      schedule.record(it->first, *outcome);
      const Flight ended = std::move(flight);
      it = flights.erase(it);
      tell(kind, ended);
      changed = true;
    }
    if (!changed) continue;
    for (const std::uint32_t id : schedule.abandon()) {
      const auto found = flights.find(id);
      if (found == flights.end()) continue;
      // Its place at the server stays taken until its delay ends.
      held.push_back(found->second.sentAt + std::chrono::seconds(found->second.request.seconds));
      const Flight given = std::move(found->second);
      flights.erase(found);
      tell(LifetimeFlight::Kind::kAbandoned, given);
    }
  }
  if (!learnedAny) return {};
  return {schedule.result(), false};
}

}  // namespace check
