/*
 * Keeps a fixed array of slots in sets of kWays. A keyed hash picks a key's set, and slotFor finds
 * the key there or reuses the slot with the earliest full-at instant. bucketsFor and countDrop
 * claim slots through slotFor. dropsOf only reads. Drop counts move to the older half-minute only
 * when a drop is counted.
 */
#include "responder/source_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace responder {

namespace {

// Shifts and multiplies so that the low bits kept by setMask_ depend on the high input bits too.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

}  // namespace

// For example, capacity 100 gives 128 slots in 16 sets and a mask of 15. Any capacity up to 8
// gives one set and a mask of 0.
SourceTable::SourceTable(std::size_t capacity, std::uint64_t hashKey)
    : slots_(std::bit_ceil(capacity < kWays ? kWays : capacity)),
      setMask_(slots_.size() / kWays - 1),
      hashKey_(hashKey) {}

std::size_t SourceTable::setOf(const SourceKey& key) const {
  std::uint64_t high;
  std::uint64_t low;
  std::memcpy(&high, key.data(), sizeof high);
  std::memcpy(&low, key.data() + sizeof high, sizeof low);
  return static_cast<std::size_t>(mix(mix(high ^ hashKey_) ^ low ^ (hashKey_ << 1))) & setMask_;
}

namespace {

constexpr std::uint32_t halfMinuteOf(Instant now) {
  return static_cast<std::uint32_t>(now / std::chrono::seconds{30});
}

}  // namespace

SourceTable::Slot& SourceTable::slotFor(const SourceKey& key, Instant now,
                                        std::span<Instant* const> taken) {
  Slot* set = &slots_[setOf(key) * kWays];
  Slot* nearestFull = nullptr;
  for (std::size_t way = 0; way < kWays; ++way) {
    Slot& slot = set[way];
    if (slot.key == key) return slot;
    if (std::find(taken.begin(), taken.end(), &slot.fullAt) == taken.end() &&
        (nearestFull == nullptr || slot.fullAt < nearestFull->fullAt)) {
      nearestFull = &slot;
    }
  }
  // nearestFull is never null, since taken holds at most kMaxKeys slots, fewer than kWays. Only
  // replacing a bucket that is not yet full counts as lossy.
  if (!TokenBucketRule::isFull(nearestFull->fullAt, now)) ++lossyEvictions_;
  *nearestFull = Slot{key};
  return *nearestFull;
}

void SourceTable::bucketsFor(std::span<const SourceKey> keys, Instant now,
                             std::span<Instant*> out) {
  for (std::size_t k = 0; k < keys.size(); ++k) {
    // out.first(k) holds the slots given to earlier keys, so a later key in the same set cannot
    // take them over.
    out[k] = &slotFor(keys[k], now, out.first(k)).fullAt;
  }
}

void SourceTable::countDrop(const SourceKey& key, Limit limit, Instant now) {
  Slot& slot = slotFor(key, now, {});
  const std::uint32_t half = halfMinuteOf(now);
  if (half != slot.half) {
    // With slot.half 3, moving to half 4 keeps drops[0] as drops[1], while moving to half 6 clears
    // both. A newly claimed slot has half 0, so its counts are cleared too.
    slot.drops[1] = half == slot.half + 1 ? slot.drops[0] : DropCounts{};
    slot.drops[0] = {};
    slot.half = half;
  }
  std::uint16_t& count = slot.drops[0][static_cast<std::size_t>(limit)];
  // Saturates at 65535 instead of wrapping to 0.
  if (count < std::numeric_limits<std::uint16_t>::max()) ++count;
}

probe::LimitDrops SourceTable::dropsOf(const SourceKey& key, Instant now) const {
  const Slot* set = &slots_[setOf(key) * kWays];
  const Slot* slot = std::find_if(set, set + kWays, [&](const Slot& s) { return s.key == key; });
  const std::uint32_t half = halfMinuteOf(now);
  if (slot == set + kWays || half > slot->half + 1) return {};
  // Half a minute on, what was the current count is the older one, and the
  // one before it has gone out of the minute.
  const auto count = [&](Limit limit) {
    const std::size_t i = static_cast<std::size_t>(limit);
    // With slot.half 3, the answer at half 3 is drops[0] plus drops[1], at half 4 only drops[0],
    // and from half 5 on nothing.
    return std::uint32_t{slot->drops[0][i]} + (half == slot->half ? slot->drops[1][i] : 0);
  };
  return {count(Limit::kPerSource), count(Limit::kOverall), count(Limit::kPending),
          count(Limit::kCookies), count(Limit::kMedia)};
}

}  // namespace responder
