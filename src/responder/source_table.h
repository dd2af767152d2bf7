#pragma once
// The bounded table of token buckets, one per source. Its size is fixed when
// it is made: nothing is allocated afterwards, whatever arrives.
//
// Set-associative: a keyed hash picks a set of kWays slots. A source not in
// its set takes the slot whose bucket is nearest to full, which is a slot
// holding a full bucket whenever there is one; forgetting a full bucket costs
// nothing, since a new source starts full anyway. The hash key is random per
// run, so senders cannot aim their addresses at one set.
//
// A slot also counts what the limits dropped from its source, for the
// limits request: two half-minute counts, so an answer covers the last 30 to
// 60 seconds. They go with the slot: a source forgotten under the pressure
// of many others is told fewer drops, never more, and a flood of forged
// sources grows nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "probe/limits_format.h"
#include "responder/token_bucket.h"

namespace responder {

using SourceKey = std::array<std::uint8_t, 16>;

// The limits that drop requests, in the order of the limits answer.
enum class Limit : std::uint8_t { kPerSource, kOverall, kPending, kCookies, kMedia };

class SourceTable {
 public:
  static constexpr std::size_t kWays = 8;

  // capacity is rounded up to a power of two, at least kWays.
  SourceTable(std::size_t capacity, std::uint64_t hashKey);

  // At most this many keys in one lookup; fewer than kWays, so a set always
  // has a slot to give that no other key of the lookup holds.
  static constexpr std::size_t kMaxKeys = 3;

  // The bucket states (full-at instants) of distinct keys, out[i] for
  // keys[i], giving a key that has none a slot holding a full bucket. The
  // slots are distinct even when keys share a set, so that claiming one
  // never takes back another of the same lookup.
  void bucketsFor(std::span<const SourceKey> keys, Instant now, std::span<Instant*> out);

  // Counts a request from key that limit dropped at now, claiming a slot
  // for key as bucketsFor does.
  void countDrop(const SourceKey& key, Limit limit, Instant now);
  // What the limits dropped from key in the last 30 to 60 seconds; none for
  // a key the table does not hold.
  probe::LimitDrops dropsOf(const SourceKey& key, Instant now) const;

  std::size_t capacity() const { return slots_.size(); }
  // Slots taken over from a source whose bucket was not yet full.
  std::uint64_t lossyEvictions() const { return lossyEvictions_; }

 private:
  using DropCounts = std::array<std::uint16_t, probe::kLimitCounts>;
  struct Slot {
    SourceKey key{};
    Instant fullAt{0};
    std::uint32_t half = 0;             // the half-minute drops[0] counts
    std::array<DropCounts, 2> drops{};  // that half-minute's and the one before
  };

  std::size_t setOf(const SourceKey& key) const;
  // key's slot, or a new one for it in place of the slot nearest to full
  // among those not in taken.
  Slot& slotFor(const SourceKey& key, Instant now, std::span<Instant* const> taken);

  std::vector<Slot> slots_;
  std::size_t setMask_;
  std::uint64_t hashKey_;
  std::uint64_t lossyEvictions_ = 0;
};

}  // namespace responder
