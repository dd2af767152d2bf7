#include "responder/source_table.h"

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

Instant& SourceTable::bucketFor(const SourceKey& key, Instant now) {
  Slot* set = &slots_[setOf(key) * kWays];
  Slot* nearestFull = set;
  for (std::size_t way = 0; way < kWays; ++way) {
    if (set[way].key == key) return set[way].fullAt;
    if (set[way].fullAt < nearestFull->fullAt) nearestFull = &set[way];
  }
  if (!TokenBucketRule::isFull(nearestFull->fullAt, now)) ++lossyEvictions_;
  nearestFull->key = key;
  nearestFull->fullAt = Instant{0};
  return nearestFull->fullAt;
}

}  // namespace responder
