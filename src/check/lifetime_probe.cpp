/*
 * Runs rounds of delayed-answer requests, each request on a fresh socket of its own, and feeds
 * what they prove to LifetimeSearch. Within a round, each pending request is polled for kTurn in
 * turn. A matching receipt marks it acknowledged, and a matching answer resolves it as answered.
 * An unacknowledged request is resent until kRequestTries sends, then resolved with nothing known.
 * findBindingLifetime records each known outcome and loops until the search is done or a round
 * teaches nothing.
 */
#include "check/lifetime_probe.h"

#include <memory>
#include <random>

#include "check/lifetime_search.h"
#include "check/probe_channel.h"
#include "probe/delayed_answer.h"

namespace check {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequestTries = 3;
// How long each socket is looked at per turn: the search works in whole
// seconds, so this bounds its error well below that.
constexpr auto kTurn = std::chrono::milliseconds(5);

struct Pending {
  probe::DelayRequest request;
  std::unique_ptr<ProbeChannel> channel;
  Clock::time_point sentAt;
  int tries = 0;
  bool acknowledged = false;
  std::optional<bool> answered;
  bool resolved = false;
};

void sendRequest(Pending& pending, const net::Endpoint& server) {
  probe::DelayRequestText text;
  probe::formatDelayRequest(pending.request, text);
  pending.sentAt = Clock::now();
  ++pending.tries;
  pending.channel->send(server, std::string_view(text.data(), text.size()));
}

}  // namespace

std::vector<std::optional<bool>> runDelayRound(const net::Endpoint& server,
                                               const std::vector<unsigned>& delays,
                                               double timeoutS) {
  std::random_device seed;
  // Two 32-bit draws make the 64-bit seed; each request carries its own random value, and receipts
  // and answers must equal the whole request to count.
  std::mt19937_64 random((std::uint64_t{seed()} << 32) ^ seed());
  const auto timeout = std::chrono::nanoseconds(static_cast<std::int64_t>(timeoutS * 1e9));
  std::vector<Pending> round(delays.size());
  for (std::size_t i = 0; i < delays.size(); ++i) {
    round[i].request = {delays[i], random()};
    round[i].channel = std::make_unique<ProbeChannel>(net::familyOf(server), 0);
    sendRequest(round[i], server);
  }
  for (;;) {
    bool open = false;
    for (Pending& pending : round) {
      if (pending.resolved) continue;
      const ChannelEvent event = pending.channel->receive(Clock::now() + kTurn);
      const Clock::time_point now = Clock::now();
      if (event.kind == ChannelEvent::Kind::kDatagram) {
        const auto bytes = asBytes(event.bytes);
        if (const auto receipt = probe::parseDelayReceipt(bytes); receipt == pending.request) {
          pending.acknowledged = true;
        } else if (const auto answer = probe::parseDelayAnswer(bytes);
                   answer && answer->request == pending.request) {
          pending.answered = true;
          pending.resolved = true;
          continue;
        }
      }
      // Only unacknowledged requests are resent; the third timeout leaves answered empty.
      if (!pending.acknowledged && now - pending.sentAt >= timeout) {
        if (pending.tries == kRequestTries) {
          pending.resolved = true;  // never got through: nothing known
          continue;
        }
        sendRequest(pending, server);
      }
      // sentAt is the last send, so an answer is overdue at delay plus timeout after it: a 30 s
      // delay with a 2 s timeout is lost 32 s after that send.
      if (pending.acknowledged &&
          now - pending.sentAt >= std::chrono::seconds(pending.request.seconds) + timeout) {
        pending.answered = false;
        pending.resolved = true;
        // Longer delays cannot fare better: the round is over.
        for (Pending& longer : round) {
          if (longer.request.seconds > pending.request.seconds && !longer.resolved) {
            longer.answered = false;
            longer.resolved = true;
          }
        }
      }
      // The loop ends only when every request is resolved.
      open = open || !pending.resolved;
    }
    if (!open) break;
  }
  std::vector<std::optional<bool>> results(round.size());
  for (std::size_t i = 0; i < round.size(); ++i) results[i] = round[i].answered;
  return results;
}

std::optional<BindingLifetime> findBindingLifetime(
    const net::Endpoint& server, unsigned maxDelayS, double timeoutS,
    const std::function<void(const LifetimeRound&)>& progress) {
  LifetimeSearch search(maxDelayS);
  bool learnedAny = false;
  LifetimeRound round;
  // A round where nothing got through would repeat for ever.
  for (bool learned = true; learned && !search.done();) {
    ++round.number;
    round.delays = search.nextRound(kParallelDelays);
    round.results.clear();
    round.soFar = search.result();
    if (progress) progress(round);
    round.results = runDelayRound(server, round.delays, timeoutS);
    learned = false;
    for (std::size_t i = 0; i < round.delays.size(); ++i) {
      if (!round.results[i]) continue;
      search.record(round.delays[i], *round.results[i]);
      learned = true;
      learnedAny = true;
    }
    round.soFar = search.result();
    if (progress) progress(round);
  }
  // Empty only if no round ever produced a known outcome.
  if (!learnedAny) return std::nullopt;
  return search.result();
}

}  // namespace check
