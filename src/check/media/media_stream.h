#pragma once
// The figures of one direction of an RTP stream, as its receiver sees them:
// what came of the packets sent, the runs of loss, duplicates, packets out
// of order, and the interarrival jitter of RFC 3550 (6.4.1, A.8). Pure.

#include <cstdint>
#include <optional>
#include <span>

namespace check {

// One packet as it arrived: its number in the stream (from 0, in sending
// order), when it was sent on the sender's clock and when it came on the
// receiver's, in milliseconds.
struct MediaArrival {
  std::uint32_t index = 0;
  double sentMs = 0;
  double arrivedMs = 0;
};

struct StreamFigures {
  int sent = 0;
  int received = 0;                // distinct packets
  double lossPercent = 0;          // 0 when nothing was sent
  int maxBurst = 0;                // the longest run of packets lost one after the other
  double meanBurst = 0;            // the mean length of those runs; 0 without loss
  int duplicates = 0;              // copies of a packet already received
  int reordered = 0;               // packets that came after one sent later
  std::optional<double> jitterMs;  // empty with fewer than two packets received
};

// Packets whose index is sent or more are no part of the stream and left
// out.
StreamFigures streamFigures(int sent, std::span<const MediaArrival> arrivals);

}  // namespace check
