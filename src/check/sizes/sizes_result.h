#pragma once
// What the size tests saw, and the pure rules over it: the largest datagram
// that passes each way, whether fragments are dropped, and whether a
// don't-fragment datagram vanishes where the same size without the bit
// passes (a path-MTU black hole).

#include <optional>
#include <vector>

#include "probe/ip_address.h"

namespace check {

// The payload sizes every run tries, beside the one that just fits the
// route's MTU (sizesToTry). 576 first: every host takes it whole, and a
// responder that answers it answers size requests at all.
inline constexpr unsigned kBaselineSize = 576;
inline constexpr unsigned kSizesTried[] = {kBaselineSize, 1200, 1300, 1400, 1472, 1500, 2000, 4000};
// The MTU assumed where the system does not tell the route's: Ethernet's.
inline constexpr unsigned kDefaultMtu = 1500;

// IP and UDP headers: 28 bytes over IPv4, 48 over IPv6.
unsigned headerBytes(probe::Family family);
// The largest UDP payload one packet of the MTU carries: 1472 (IPv4) or
// 1452 (IPv6) for 1500.
unsigned fittingPayload(unsigned mtu, probe::Family family);

// kSizesTried, and the fitting payload where it is in their range and not
// among them (1452 for IPv6 over 1500, 1464 under PPPoE's 1492), ascending.
std::vector<unsigned> sizesToTry(unsigned mtu, probe::Family family);

// One size each way; empty: not measured (downstream: the request did not
// get up, and no reply may be larger than its request).
struct SizeTry {
  unsigned size = 0;
  std::optional<bool> upstream;
  std::optional<bool> downstream;
};

// A size sent with the don't-fragment bit, beside the same size without it.
struct DontFragmentTry {
  unsigned size = 0;
  bool passed = false;
  bool tooBigReported = false;  // an ICMP fragmentation-needed (or packet-too-big) came back
};

struct SizeObservations {
  probe::Family family = probe::Family::kIpv4;
  unsigned mtu = kDefaultMtu;  // the route's, or kDefaultMtu
  bool mtuFromRoute = false;   // the system told it
  std::vector<SizeTry> tried;  // ascending
  std::vector<DontFragmentTry> dontFragment;
};

struct SizeResult {
  SizeObservations seen;
  std::optional<unsigned> upstreamMax;
  std::optional<unsigned> downstreamMax;
  std::optional<bool> fragmentsDropped;
  std::optional<bool> droppedUpstream;  // each way, by the same rule
  std::optional<bool> droppedDownstream;
  std::optional<bool> blackHole;
  // The largest don't-fragment size that passed.
  std::optional<unsigned> dontFragmentMax;
  // The largest size that fits one packet and is lost each way while a
  // smaller one passes: the path's MTU is below the route's.
  std::optional<unsigned> wholeLostUpstream;
  std::optional<unsigned> wholeLostDownstream;
};

// Fragments are dropped in a direction where a size that needs fragmenting
// (larger than the fitting payload) is lost while one that fits passes; they
// pass where every size that needs them passed. Empty where no size needed
// fragmenting (a loopback's MTU) or nothing that fits passed to compare
// with, and "they pass" is never said from an assumed MTU: what needs
// fragments then is not known.
std::optional<bool> fragmentsDroppedOf(const SizeObservations& seen);
std::optional<bool> fragmentsDroppedUpstream(const SizeObservations& seen);
std::optional<bool> fragmentsDroppedDownstream(const SizeObservations& seen);

// A black hole: a don't-fragment size lost without a fragmentation-needed
// report while the same size without the bit passed. Empty when no
// don't-fragment size was sent.
std::optional<bool> blackHoleOf(const SizeObservations& seen);

SizeResult judgeSizes(const SizeObservations& seen);

// In one direction: the smallest size lost and the largest that passed;
// empty where none was.
struct SizeBounds {
  std::optional<unsigned> smallestLost;
  std::optional<unsigned> largestPassed;
};
SizeBounds upstreamBounds(const SizeObservations& seen);
SizeBounds downstreamBounds(const SizeObservations& seen);

}  // namespace check
