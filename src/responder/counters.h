#pragma once
// What the responder did, counted, and the one table that names each count:
// the summary line (stop, SIGHUP, the service manager's status) and the
// metrics are both made from it, so a new counter is one new row.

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
  std::uint64_t answeredNat = 0;      // NAT behaviour requests answered, from any endpoint
  std::uint64_t answeredSize = 0;     // size requests answered
  std::uint64_t answeredLimits = 0;   // limits requests answered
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
  // The media port: its own outcomes, none of them in the counts above.
  std::uint64_t mediaEchoed = 0;        // media packets echoed
  std::uint64_t mediaCookies = 0;       // cookie requests answered
  std::uint64_t mediaLimited = 0;       // media packets over their session's rate
  std::uint64_t mediaTotalLimited = 0;  // media packets over the rate of all sessions
  std::uint64_t cookiesLimited = 0;     // cookie requests over the cookie limits
  std::uint64_t mediaBadCookie = 0;     // media packets without a valid cookie for their source
  std::uint64_t mediaBusy = 0;          // media packets while another session held the source
  std::uint64_t mediaOver = 0;          // media packets after their session's time
  std::uint64_t mediaTableFull = 0;     // media packets with no place for a new session
  std::uint64_t mediaSessions = 0;      // sessions live now
  // Kept elsewhere (the source table, the log) and copied in by takeSnapshot.
  std::uint64_t sourceEvictions = 0;  // sources forgotten before their bucket refilled
  std::uint64_t logLinesDropped = 0;  // lines stderr could not take in time

  bool operator==(const Counters&) const = default;
};

// A metric: a Prometheus counter (or gauge) family, and the name of the label
// that tells its members apart (none for a family of one).
struct MetricFamily {
  std::string_view name;
  std::string_view help;
  std::string_view label;
  bool gauge = false;
};
inline constexpr MetricFamily kDatagramsMetric{"dorodurur_responder_datagrams_total",
                                               "Datagrams received, by what was done with them",
                                               "outcome"};
inline constexpr MetricFamily kIgnoredMetric{"dorodurur_responder_ignored_total",
                                             "Datagrams ignored, by why", "reason"};
inline constexpr MetricFamily kPendingMetric{"dorodurur_responder_pending_answers",
                                             "Delayed answers not yet due", "", true};
inline constexpr MetricFamily kReceiveErrorsMetric{"dorodurur_responder_receive_errors_total",
                                                   "Failed waits and reads of the socket", ""};
inline constexpr MetricFamily kEvictionsMetric{
    "dorodurur_responder_source_evictions_total",
    "Sources forgotten from the full table before their bucket refilled", ""};
inline constexpr MetricFamily kUnsentMetric{"dorodurur_responder_replies_unsent_total",
                                            "Replies the system refused to send", ""};
inline constexpr MetricFamily kLateAnswersMetric{
    "dorodurur_responder_late_answers_total",
    "Delayed answers that waited past their time for the overall limit", ""};
inline constexpr MetricFamily kMediaMetric{
    "dorodurur_responder_media_total", "Datagrams to the media port, by what was done with them",
    "outcome"};
inline constexpr MetricFamily kMediaSessionsMetric{"dorodurur_responder_media_sessions",
                                                   "Media sessions live now", "", true};
inline constexpr MetricFamily kLogDroppedMetric{
    "dorodurur_responder_log_lines_dropped_total",
    "Log lines dropped because stderr did not take them in time", ""};

// Where a counter shows in the summary: the first ones always; the rest only
// once they are not zero, so the line stays short on a quiet server and new
// counters add to its end; some only in the metrics.
enum class InSummary { kAlways, kOnceNotZero, kNever };

struct CounterField {
  std::uint64_t Counters::*value;
  std::string_view name;  // in the summary, and the metric's label value
  InSummary inSummary;
  const MetricFamily* metric;
};

// In the summary's order.
inline constexpr std::array kCounterFields = {
    CounterField{&Counters::answered, "answered", InSummary::kAlways, &kDatagramsMetric},
    CounterField{&Counters::ignored, "ignored", InSummary::kAlways, &kDatagramsMetric},
    CounterField{&Counters::limited, "limited", InSummary::kAlways, &kDatagramsMetric},
    CounterField{&Counters::answeredAlg, "answered-alg", InSummary::kOnceNotZero,
                 &kDatagramsMetric},
    CounterField{&Counters::answeredDelayed, "answered-delayed", InSummary::kOnceNotZero,
                 &kDatagramsMetric},
    CounterField{&Counters::answeredNat, "answered-nat", InSummary::kOnceNotZero,
                 &kDatagramsMetric},
    CounterField{&Counters::answeredSize, "answered-size", InSummary::kOnceNotZero,
                 &kDatagramsMetric},
    CounterField{&Counters::answeredLimits, "answered-limits", InSummary::kOnceNotZero,
                 &kDatagramsMetric},
    CounterField{&Counters::pending, "pending", InSummary::kOnceNotZero, &kPendingMetric},
    CounterField{&Counters::tableFull, "table-full", InSummary::kOnceNotZero, &kDatagramsMetric},
    CounterField{&Counters::lateAnswers, "late-answers", InSummary::kOnceNotZero,
                 &kLateAnswersMetric},
    CounterField{&Counters::unsent, "not-sent", InSummary::kOnceNotZero, &kUnsentMetric},
    CounterField{&Counters::receiveErrors, "receive-errors", InSummary::kOnceNotZero,
                 &kReceiveErrorsMetric},
    CounterField{&Counters::logLinesDropped, "log-dropped", InSummary::kOnceNotZero,
                 &kLogDroppedMetric},
    CounterField{&Counters::mediaEchoed, "media-echoed", InSummary::kOnceNotZero, &kMediaMetric},
    CounterField{&Counters::mediaCookies, "media-cookies", InSummary::kOnceNotZero, &kMediaMetric},
    CounterField{&Counters::mediaLimited, "media-limited", InSummary::kOnceNotZero, &kMediaMetric},
    CounterField{&Counters::mediaTotalLimited, "media-total-limited", InSummary::kOnceNotZero,
                 &kMediaMetric},
    CounterField{&Counters::cookiesLimited, "cookies-limited", InSummary::kOnceNotZero,
                 &kMediaMetric},
    CounterField{&Counters::mediaBadCookie, "bad-cookie", InSummary::kNever, &kMediaMetric},
    CounterField{&Counters::mediaBusy, "session-busy", InSummary::kNever, &kMediaMetric},
    CounterField{&Counters::mediaOver, "session-over", InSummary::kNever, &kMediaMetric},
    CounterField{&Counters::mediaTableFull, "sessions-full", InSummary::kNever, &kMediaMetric},
    CounterField{&Counters::mediaSessions, "media-sessions", InSummary::kNever,
                 &kMediaSessionsMetric},
    CounterField{&Counters::ignoredNotRequest, "not-request", InSummary::kNever, &kIgnoredMetric},
    CounterField{&Counters::ignoredSourcePort, "source-port", InSummary::kNever, &kIgnoredMetric},
    CounterField{&Counters::ignoredNotUnicast, "not-unicast", InSummary::kNever, &kIgnoredMetric},
    CounterField{&Counters::ignoredTooLarge, "too-large", InSummary::kNever, &kIgnoredMetric},
    CounterField{&Counters::sourceEvictions, "source-evictions", InSummary::kNever,
                 &kEvictionsMetric},
};

// "answered 3, ignored 1, limited 0", then ", not-sent 2" and so on.
std::string summaryText(const Counters& counters);

}  // namespace responder
