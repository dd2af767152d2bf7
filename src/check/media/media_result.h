#pragma once
// What streaming a call's media to the responder and back found: the raw
// record of the stream, and the figures, the verdict and the call's rating
// made from it (pure, so that tables test them).

#include <cstdint>
#include <optional>
#include <vector>

#include "check/media/emodel.h"
#include "check/series/statistics.h"
#include "probe/media_format.h"

namespace check {

// DSCP EF, expedited forwarding: what voice is marked with.
inline constexpr std::uint8_t kExpeditedForwarding = 46;
// 20 ms a packet.
inline constexpr int kMediaPacketsPerSecond = 50;
inline constexpr double kMediaPacketMs = 20;

// One echo as it came, its send time on the check's clock: milliseconds
// from the stream's start, as arrivedMs.
struct EchoSeen {
  probe::MediaEcho echo;
  double arrivedMs = 0;
  std::optional<std::uint8_t> trafficClass;  // what it arrived with, where the system tells
};

struct MediaTrace {
  std::uint16_t localPort = 0;
  bool refused = false;         // ICMP port unreachable from the media port
  bool cookieAnswered = false;  // the return-routability check passed
  // The responder's BUSY when the check gave up on it, or when it came
  // after a stream of which nothing was echoed: the seconds it said the
  // session in the way may still hold. No echo is to be had from it.
  std::optional<std::uint32_t> busySeconds;
  double busyWaitedS = 0;  // waited for the responder's session to free, then asked again
  // With no cookie answer: the cookie requests from this address that the
  // responder says its cookie limits dropped in the last minute (its limits
  // answer); empty when not asked or not answered.
  std::optional<std::uint32_t> cookiesLimited;
  bool marked = false;     // the stream left marked EF
  bool classTold = false;  // the system tells the class each echo arrived with
  std::uint32_t firstTimestamp = 0;
  std::vector<double> sentAtMs;  // each packet as it left, from the stream's start
  std::vector<EchoSeen> echoes;  // from the media port, well-formed, of this stream
  // Echoes past what is kept (two for each packet sent, none for a packet
  // not sent): no responder sends them, and a flood must not fill the
  // memory.
  int unkept = 0;
};

// answered: echoes came back. invalid: echoes came, but none a responder
// could have written. blocked: nothing came back on the media port
// while the probes were answered; silent: nor to the probes. one-way: the
// cookie came back, no echo of the stream did. refused: the server said no
// one listens on the media port. responder-busy: the responder had no
// session for this source in the time the run could wait (its limit, not
// the path's), so nothing was measured.
enum class MediaVerdict {
  kAnswered,
  kInvalid,
  kBlocked,
  kOneWay,
  kRefused,
  kSilent,
  kResponderBusy
};

// One direction. Empty where this direction cannot tell: the responder
// reports its count and its jitter of what it received, not the runs of
// loss, copies or order. Each direction is counted up to the last packet
// known of: upstream the one the last echo to come answered, downstream
// that echo itself; nothing tells what became of those after them.
struct MediaDirection {
  int sent = 0;
  int received = 0;
  double lossPercent = 0;
  std::optional<int> maxBurst;
  std::optional<double> meanBurst;
  std::optional<int> duplicates;
  std::optional<int> reordered;
  std::optional<double> jitterMs;
  // EF arrived as it was sent; empty where it was not sent marked, or the
  // arrival's marking is not told.
  std::optional<bool> dscpKept;
  std::optional<int> dscpSeen;  // what arrived in its place, when not kept
  // Packets that came later than the jitter buffer waits, which a receiver
  // discards as if lost (RFC 3611's discard rate), of those received.
  std::optional<int> discarded;
  std::optional<double> discardPercent;
};

// The E-model's rating of the call, and what went into it.
struct CallQuality {
  double oneWayDelayMs = 0;  // half the round trip plus the jitter buffer
  double jitterBufferMs = 0;
  double lossPercent = 0;  // the worse direction's, its discards included
  double burstRatio = 1;
  double rFactor = 0;
  double mos = 0;
  Grade grade = Grade::kPoor;
  double discardPercent = 0;  // of the loss, what came too late for the buffer
};

struct MediaResult {
  MediaVerdict verdict = MediaVerdict::kSilent;
  int seconds = 0;
  std::uint16_t localPort = 0;
  std::uint16_t serverPort = 0;
  MediaDirection upstream;    // check to responder
  MediaDirection downstream;  // responder to check
  std::optional<RttFigures> rttMs;
  std::optional<CallQuality> quality;
  // The limits the call's MOS is judged against (-w, -C).
  double mosWarning = 0;
  double mosCritical = 0;
  // Where the echoes stopped a second or more before the stream did: the
  // send time of the last packet answered, from the stream's start.
  std::optional<double> stoppedAfterMs;
  int invalidEchoes = 0;                     // fields no responder could have written: not believed
  std::optional<std::uint32_t> busySeconds;  // with responder-busy: when to try again
  double busyWaitedS = 0;
  // With responder-busy and no BUSY: the cookie requests its limits dropped.
  std::optional<std::uint32_t> cookiesLimited;
};

// The jitter buffer the rating assumes: twice the larger jitter, at least
// one packet.
double jitterBufferMs(std::optional<double> upstreamJitterMs,
                      std::optional<double> downstreamJitterMs);

MediaResult judgeMedia(const MediaTrace& trace, bool probesAnswered);

std::string_view mediaVerdictName(MediaVerdict verdict);

}  // namespace check
