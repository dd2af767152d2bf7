#pragma once
// The delayed answers waiting for their time: a table of fixed size, made at
// start, ordered by due time (a binary heap), with a share per source, and
// larger ones per /56 and /48 of an IPv6 source, so that no source nor
// network can take all of it; and a part kept for sources that hold none of
// it. Nothing is allocated afterwards.

#include <cstddef>
#include <vector>

#include "probe/delay_format.h"
#include "responder/datagram.h"
#include "responder/rate_limiter.h"
#include "responder/source_table.h"
#include "responder/token_bucket.h"

namespace responder {

struct PendingLimits {
  // 4096 answers of the longest delay (600 s) is about 7 requests a second
  // for ten minutes: far more than people measuring their NAT ask for.
  std::size_t capacity = 4096;
  // The check asks for four delays at once from one address; room for a
  // second round while the first one's longest delay still waits.
  std::size_t perSource = 8;
};

// One place in this many is kept for sources whose widest network (their
// /48, or their IPv4 address) holds none: the others, however many, cannot
// fill the table to the last place.
inline constexpr std::size_t kKeptForNewSources = 8;

struct PendingAnswer {
  Instant due{0};
  ReplyRoute route;
  probe::DelayRequest request;
};

class PendingAnswers {
 public:
  explicit PendingAnswers(const PendingLimits& limits);

  // False when the table is full; or holds the whole share of the source,
  // its /56 or its /48 (perSource times 1, kSlash56Share, kSlash48Share);
  // or only the kept part is free and the source's widest network holds
  // some already.
  bool hasRoomFor(const SourceKeys& source) const;
  // Only after hasRoomFor(source) said yes.
  void add(const SourceKeys& source, const PendingAnswer& answer);

  // The earliest due time; meaningful when not empty().
  Instant nextDue() const { return entries_.front().answer.due; }
  // Takes out the earliest answer if it is due at now.
  bool popDue(Instant now, PendingAnswer& answer);

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return entries_.size(); }

 private:
  struct Entry {
    SourceKeys source;
    PendingAnswer answer;
  };

  std::vector<Entry> entries_;  // the heap is entries_[0, size_)
  std::size_t size_ = 0;
  std::size_t perSource_;
  std::size_t kept_;  // places only a source holding none may take
};

}  // namespace responder
