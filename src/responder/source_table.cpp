#include "responder/source_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace responder {

namespace {

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

}  // namespace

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

void SourceTable::bucketsFor(std::span<const SourceKey> keys, Instant now,
                             std::span<Instant*> out) {
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const SourceKey& key = keys[k];
    Slot* set = &slots_[setOf(key) * kWays];
    Slot* found = nullptr;
    Slot* nearestFull = nullptr;
    for (std::size_t way = 0; way < kWays && found == nullptr; ++way) {
      Slot& slot = set[way];
      if (slot.key == key) {
        found = &slot;
      } else if (std::find(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(k),
                           &slot.fullAt) == out.begin() + static_cast<std::ptrdiff_t>(k) &&
                 (nearestFull == nullptr || slot.fullAt < nearestFull->fullAt)) {
        nearestFull = &slot;
      }
    }
    if (found == nullptr) {
      if (!TokenBucketRule::isFull(nearestFull->fullAt, now)) ++lossyEvictions_;
      nearestFull->key = key;
      nearestFull->fullAt = Instant{0};
      found = nearestFull;
    }
    out[k] = &found->fullAt;
  }
}

}  // namespace responder
