#pragma once
// Streams and echoes made by hand for the media rules: a stream of packets
// 20 ms apart whose RTP timestamps wrap within it, and the echo of one of
// them as the responder would make it.

#include <cstdint>
#include <optional>

#include "check/media/media_result.h"

namespace mediatest {

inline constexpr std::uint8_t kEf = 46;
inline constexpr std::uint32_t kFirstTimestamp = 0xFFFFFF00;  // wraps within the stream

// A stream of `sent` packets 20 ms apart, the cookie answered, marked EF
// and told the class of each echo.
inline check::MediaTrace streamOf(int sent) {
  check::MediaTrace trace;
  trace.cookieAnswered = true;
  trace.marked = true;
  trace.classTold = true;
  trace.firstTimestamp = kFirstTimestamp;
  for (int i = 0; i < sent; ++i) trace.sentAtMs.push_back(20.0 * i);
  return trace;
}

// The echo of packet `answered`, the responder's echo number `sequence`,
// after a round trip of rttMs; the responder's count of what it received,
// the DSCP it saw, the class the echo came with.
inline check::EchoSeen echoOf(int answered, int sequence, std::uint32_t received, double rttMs,
                              std::uint8_t dscp = kEf,
                              std::optional<std::uint8_t> trafficClass = kEf << 2) {
  check::EchoSeen seen;
  seen.echo.rtp.sequence = static_cast<std::uint16_t>(sequence);
  seen.echo.rtp.timestamp = kFirstTimestamp + 160U * static_cast<std::uint32_t>(answered);
  seen.echo.answeredSequence = static_cast<std::uint16_t>(1000 + answered);
  seen.echo.sentMicros = static_cast<std::uint64_t>(answered) * 20000;
  seen.echo.received = received;
  seen.echo.jitterMicros = 1500;
  seen.echo.dscp = dscp;
  seen.arrivedMs = 20.0 * answered + rttMs;
  seen.trafficClass = trafficClass;
  return seen;
}

}  // namespace mediatest
