#include "check/lifetime/lifetime_run.h"

#include <algorithm>
#include <memory>
#include <random>

#include "check/lifetime/lifetime_result.h"
#include "check/run/probe_channel.h"
#include "check/run/seconds.h"
#include "probe/delay_format.h"
#include "probe/random_seed.h"

namespace check {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequestTries = 3;

struct Pending {
  probe::DelayRequest request;
  std::unique_ptr<ProbeChannel> channel;
  Clock::time_point sentAt;
  int tries = 0;
  bool acknowledged = false;
  DelayResult result;
  bool resolved = false;
};

// Each try from a socket of its own, with a request of its own: a request
// resent from the same socket would refresh the mapping it is measuring, and
// the first one's answer, if it got through, would come early and refresh it
// again. A fresh socket's mapping has carried this one request (and its
// receipt) and nothing else, so the idle time is the delay asked.
void sendRequest(Pending& pending, const probe::Endpoint& server, std::mt19937_64& random) {
  pending.request.nonce = random();
  pending.channel = std::make_unique<ProbeChannel>(server.family(), 0);
  probe::DelayRequestText text;
  probe::formatDelayRequest(pending.request, text);
  pending.sentAt = Clock::now();
  ++pending.tries;
  pending.channel->send(server, std::string_view(text.data(), text.size()));
}

// When the request next needs seeing to if nothing comes: its retry while
// unacknowledged, the end of its wait once acknowledged.
Clock::time_point nextDeadline(const Pending& pending, Clock::duration timeout) {
  if (!pending.acknowledged) return pending.sentAt + timeout;
  return pending.sentAt + std::chrono::seconds(pending.request.seconds) + timeout;
}

}  // namespace

std::vector<DelayResult> runDelayRound(const probe::Endpoint& server,
                                       const std::vector<unsigned>& delays, double timeoutS) {
  std::mt19937_64 random(probe::randomSeed());
  const auto timeout = toDuration(timeoutS);
  std::vector<Pending> round(delays.size());
  for (std::size_t i = 0; i < delays.size(); ++i) {
    round[i].request.seconds = delays[i];
    sendRequest(round[i], server, random);
  }
  std::vector<ProbeChannel*> waiting;
  for (;;) {
    // One wait over every open request's socket, until the first of them
    // has something or the earliest of their deadlines.
    waiting.clear();
    Clock::time_point until = Clock::time_point::max();
    for (const Pending& pending : round) {
      if (pending.resolved) continue;
      waiting.push_back(pending.channel.get());
      until = std::min(until, nextDeadline(pending, timeout));
    }
    ProbeChannel::waitForAny(waiting, until);
    bool open = false;
    for (Pending& pending : round) {
      if (pending.resolved) continue;
      // What is queued already, without waiting.
      const ChannelEvent event = pending.channel->receive(Clock::now() - timeout);
      const Clock::time_point now = Clock::now();
      if (event.kind == ChannelEvent::Kind::kDatagram) {
        const auto bytes = asBytes(event.bytes);
        if (const auto receipt = probe::parseDelayReceipt(bytes); receipt == pending.request) {
          pending.acknowledged = true;
        } else if (const auto answer = probe::parseDelayAnswer(bytes);
                   answer && answer->request == pending.request) {
          const auto after = std::chrono::duration<double>(now - pending.sentAt).count();
          if (after < pending.request.seconds - kEarlyMarginS) {
            pending.result.earlyAfterS = after;  // no evidence either way
          } else {
            pending.result.answered = true;
          }
          pending.resolved = true;
          continue;
        }
      }
      if (!pending.acknowledged && now - pending.sentAt >= timeout) {
        if (pending.tries == kRequestTries) {
          pending.resolved = true;  // never got through: nothing known
          continue;
        }
        sendRequest(pending, server, random);
      }
      if (pending.acknowledged &&
          now - pending.sentAt >= std::chrono::seconds(pending.request.seconds) + timeout) {
        // Lost: the mapping died, or the answer was dropped on the way. The
        // longer delays still run, since on a lossy link they may yet answer.
        pending.result.answered = false;
        pending.resolved = true;
      }
      open = open || !pending.resolved;
    }
    if (!open) break;
  }
  std::vector<DelayResult> results(round.size());
  for (std::size_t i = 0; i < round.size(); ++i) results[i] = round[i].result;
  return results;
}

std::optional<BindingLifetime> runLifetime(const probe::Endpoint& server,
                                           const LifetimeSettings& settings) {
  const auto& progress = settings.progress;
  LifetimeSearch search(settings.maxDelayS);
  bool learnedAny = false;
  LifetimeRound round;
  // A first round where nothing got through: a server that answers no delay
  // request (later on, a round that learned nothing, a lone delay asked
  // again and unacknowledged, goes on within the search's asks and budget).
  for (bool goOn = true; goOn && !search.done();) {
    ++round.number;
    round.delays = search.nextRound(kParallelDelays);
    round.results.clear();
    round.soFar = search.result();
    if (progress) progress(round);
    round.results = runDelayRound(server, round.delays, settings.timeoutS);
    std::vector<std::optional<bool>> answers;
    answers.reserve(round.results.size());
    for (const DelayResult& result : round.results) answers.push_back(result.answered);
    search.record(round.delays, answers);
    learnedAny = learnedAny ||
                 std::any_of(answers.begin(), answers.end(),
                             [](const std::optional<bool>& answer) { return answer.has_value(); });
    goOn = learnedAny;
    round.soFar = search.result();
    if (progress) progress(round);
  }
  if (!learnedAny) return std::nullopt;
  return search.result();
}

}  // namespace check
