/*
 * Judges the size tests from their observations. For each direction it finds the largest size that
 * passed, whether fragmented datagrams were dropped, the largest single-packet size lost after a
 * smaller one passed, and the passed and lost bounds. The DF probes decide whether there is a
 * path-MTU black hole. judgeSizes runs every judgement and keeps a copy of the observations for
 * the renderers. An unset optional<bool> means the evidence does not decide.
 */
#include "check/sizes/sizes_result.h"

#include <algorithm>

namespace check {

namespace {

enum class Direction { kUp, kDown };

std::optional<bool> passed(const SizeTry& size, Direction direction) {
  return direction == Direction::kUp ? size.upstream : size.downstream;
}

std::optional<unsigned> largestPassing(const std::vector<SizeTry>& tried, Direction direction) {
  std::optional<unsigned> largest;
  for (const SizeTry& size : tried) {
    // Compared with true, so unmeasured tries are ignored.
    if (passed(size, direction) == true) largest = std::max(largest.value_or(0), size.size);
  }
  return largest;
}

std::optional<bool> droppedOneWay(const SizeObservations& seen, Direction direction) {
  // Sizes up to this fit one packet; larger ones need fragments.
  const unsigned fits = fittingPayload(seen.mtu, seen.family);
  bool wholePassed = false;
  bool fragmentedLost = false;
  bool fragmentedMeasured = false;
  for (const SizeTry& size : seen.tried) {
    const std::optional<bool> result = passed(size, direction);
    if (!result) continue;
    if (size.size <= fits) {
      wholePassed = wholePassed || *result;
    } else {
      fragmentedMeasured = true;
      fragmentedLost = fragmentedLost || !*result;
    }
  }
  // No size above a packet was measured, so fragmentation was never tested.
  if (!fragmentedMeasured) return std::nullopt;
  // Every fragmented size passed. This counts as false only under the route's MTU, because with an
  // assumed MTU those sizes may not have been fragmented.
  if (!fragmentedLost) return seen.mtuFromRoute ? std::optional<bool>(false) : std::nullopt;
  // Fragments lost while a whole packet passed points at fragments. If nothing passed at all, it
  // may be plain loss, so the result stays unknown.
  if (wholePassed) return true;
  return std::nullopt;
}

// The largest size that fits one packet and was lost while a smaller one
// passed.
std::optional<unsigned> wholeLost(const SizeObservations& seen, Direction direction) {
  const unsigned fits = fittingPayload(seen.mtu, seen.family);
  std::optional<unsigned> lost;
  bool smallerPassed = false;
  for (const SizeTry& size : seen.tried) {
    // Stops at the first size above a packet; later tries are not looked at.
    if (size.size > fits) break;
    const std::optional<bool> result = passed(size, direction);
    if (result == true) smallerPassed = true;
    // Overwritten each time, so the last such size wins. With fits 1472, tries 500 ok, 1200 lost,
    // 1400 lost give 1400.
    if (result == false && smallerPassed) lost = size.size;
  }
  return lost;
}

}  // namespace

// 28 is a 20-byte IPv4 header plus 8 bytes of UDP; 48 is a 40-byte IPv6 header plus 8.
unsigned headerBytes(probe::Family family) { return family == probe::Family::kIpv6 ? 48 : 28; }

unsigned fittingPayload(unsigned mtu, probe::Family family) {
  const unsigned headers = headerBytes(family);
  // A tiny MTU gives 0 rather than wrapping around.
  return mtu > headers ? mtu - headers : 0;
}

std::vector<unsigned> sizesToTry(unsigned mtu, probe::Family family) {
  std::vector<unsigned> sizes(std::begin(kSizesTried), std::end(kSizesTried));
  const unsigned fits = fittingPayload(mtu, family);
  // The exact fitting size is added only when it falls strictly inside the list and is not in it
  // already. upper_bound keeps the list ascending and needs kSizesTried sorted; for example, MTU
  // 1500 over IPv4 adds 1472.
  if (fits > sizes.front() && fits < sizes.back() &&
      std::find(sizes.begin(), sizes.end(), fits) == sizes.end()) {
    sizes.insert(std::upper_bound(sizes.begin(), sizes.end(), fits), fits);
  }
  return sizes;
}

std::optional<bool> fragmentsDroppedUpstream(const SizeObservations& seen) {
  return droppedOneWay(seen, Direction::kUp);
}

std::optional<bool> fragmentsDroppedDownstream(const SizeObservations& seen) {
  return droppedOneWay(seen, Direction::kDown);
}

std::optional<bool> fragmentsDroppedOf(const SizeObservations& seen) {
  const std::optional<bool> up = droppedOneWay(seen, Direction::kUp);
  const std::optional<bool> down = droppedOneWay(seen, Direction::kDown);
  // One direction dropping is enough for the whole result.
  if (up == true || down == true) return true;
  // A direction whose fragments were lost with nothing to compare leaves it
  // open, though the other passed its own.
  const auto open = [&seen](Direction direction, const std::optional<bool>& dropped) {
    // Only an undecided direction can be open, and it is open when some fragmented size was lost
    // there.
    if (dropped) return false;
    const unsigned fits = fittingPayload(seen.mtu, seen.family);
    return std::any_of(seen.tried.begin(), seen.tried.end(), [&](const SizeTry& size) {
      return size.size > fits && passed(size, direction) == false;
    });
  };
  // An open direction keeps the result undecided even when the other direction is false.
  if (open(Direction::kUp, up) || open(Direction::kDown, down)) return std::nullopt;
  // False needs at least one direction judged false and none open; with neither measured, the
  // result is unknown.
  if (up == false || down == false) return false;
  return std::nullopt;
}

namespace {

SizeBounds bounds(const SizeObservations& seen, Direction direction) {
  SizeBounds found;
  for (const SizeTry& size : seen.tried) {
    const std::optional<bool> result = passed(size, direction);
    // The largest size that passed, in any order of tries.
    if (result == true) found.largestPassed = std::max(found.largestPassed.value_or(0), size.size);
    // The first lost size in tried order, not the smallest value.
    if (result == false && !found.smallestLost) found.smallestLost = size.size;
  }
  return found;
}

}  // namespace

SizeBounds upstreamBounds(const SizeObservations& seen) { return bounds(seen, Direction::kUp); }

SizeBounds downstreamBounds(const SizeObservations& seen) { return bounds(seen, Direction::kDown); }

std::optional<bool> blackHoleOf(const SizeObservations& seen) {
  if (seen.dontFragment.empty()) return std::nullopt;
  bool unexplained = false;
  for (const DontFragmentTry& probe : seen.dontFragment) {
    // A DF try that passed, or one that got an ICMP report, shows path-MTU discovery working.
    if (probe.passed || probe.tooBigReported) continue;
    // Only the upstream result of the same size without DF is compared.
    const bool passedWithout = std::any_of(
        seen.tried.begin(), seen.tried.end(),
        [&probe](const SizeTry& size) { return size.size == probe.size && size.upstream == true; });
    if (passedWithout) return true;
    unexplained = true;  // lost both ways: loss, not evidence
  }
  if (unexplained) return std::nullopt;
  // False only when every DF try either passed or was reported too big.
  return false;
}

SizeResult judgeSizes(const SizeObservations& seen) {
  SizeResult result;
  result.seen = seen;
  result.upstreamMax = largestPassing(seen.tried, Direction::kUp);
  result.downstreamMax = largestPassing(seen.tried, Direction::kDown);
  result.fragmentsDropped = fragmentsDroppedOf(seen);
  result.droppedUpstream = fragmentsDroppedUpstream(seen);
  result.droppedDownstream = fragmentsDroppedDownstream(seen);
  result.blackHole = blackHoleOf(seen);
  for (const DontFragmentTry& probe : seen.dontFragment) {
    // dontFragmentMax is the largest DF size that passed, and stays unset when none did.
    if (probe.passed) {
      result.dontFragmentMax = std::max(result.dontFragmentMax.value_or(0), probe.size);
    }
  }
  result.wholeLostUpstream = wholeLost(seen, Direction::kUp);
  result.wholeLostDownstream = wholeLost(seen, Direction::kDown);
  return result;
}

}  // namespace check
