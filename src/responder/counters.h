#pragma once
// What the responder did, counted, and the one-line summary it prints.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace responder {

struct Counters {
  std::uint64_t answered = 0;         // probes answered
  std::uint64_t ignored = 0;          // datagrams never to be answered
  std::uint64_t limited = 0;          // requests held back by the rate limits
  std::uint64_t answeredAlg = 0;      // ALG test requests answered
  std::uint64_t answeredDelayed = 0;  // delay requests answered: a receipt, an answer due
  std::uint64_t pending = 0;          // delayed answers not yet due
  std::uint64_t tableFull = 0;        // delay requests ignored: no room for their answer
  std::uint64_t lateAnswers = 0;      // delayed answers held past their time by the overall limit
  std::uint64_t receiveErrors = 0;    // failed waits and reads of the socket
  std::uint64_t unsent = 0;           // replies the system refused to send
  // Why datagrams were ignored: together they make up `ignored`, which alone
  // is in the summary; the metrics show each.
  std::uint64_t ignoredNotRequest = 0;  // none of our requests
  std::uint64_t ignoredSourcePort = 0;  // from a port reflecting services use
  std::uint64_t ignoredNotUnicast = 0;  // to a group or broadcast address, or from none
  std::uint64_t ignoredTooLarge = 0;    // its answer would be larger than it
};

// Every counter with its name in the summary, in the summary's order. The
// first ones are always shown; the rest only once they are not zero, so the
// line stays short on a quiet server and new counters add to its end.
struct CounterField {
  std::string_view name;
  std::uint64_t Counters::*value;
  bool alwaysShown;
};
inline constexpr std::array kCounterFields = {
    CounterField{"answered", &Counters::answered, true},
    CounterField{"ignored", &Counters::ignored, true},
    CounterField{"limited", &Counters::limited, true},
    CounterField{"answered-alg", &Counters::answeredAlg, false},
    CounterField{"answered-delayed", &Counters::answeredDelayed, false},
    CounterField{"pending", &Counters::pending, false},
    CounterField{"table-full", &Counters::tableFull, false},
    CounterField{"late-answers", &Counters::lateAnswers, false},
    CounterField{"not-sent", &Counters::unsent, false},
    CounterField{"receive-errors", &Counters::receiveErrors, false},
};

// "answered 3, ignored 1, limited 0", then ", not-sent 2" and so on.
std::string summaryText(const Counters& counters);

}  // namespace responder
