#pragma once
// The delayed answers waiting for their time: a table of fixed size, made at
// start, ordered by due time (a binary heap), with a share per source so
// that no source can take all of it. Nothing is allocated afterwards.

#include <cstddef>
#include <vector>

#include "probe/delayed_answer.h"
#include "responder/datagram.h"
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

struct PendingAnswer {
  Instant due{0};
  ReplyRoute route;
  probe::DelayRequest request;
};

class PendingAnswers {
 public:
  explicit PendingAnswers(const PendingLimits& limits);

  // False when the table is full, or holds source's whole share already.
  bool hasRoomFor(const SourceKey& source) const;
  // Only after hasRoomFor(source) said yes.
  void add(const SourceKey& source, const PendingAnswer& answer);

  // The earliest due time; meaningful when not empty().
  Instant nextDue() const { return entries_.front().answer.due; }
  // Takes out the earliest answer if it is due at now.
  bool popDue(Instant now, PendingAnswer& answer);

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return entries_.size(); }

 private:
  struct Entry {
    SourceKey source{};
    PendingAnswer answer;
  };

  std::vector<Entry> entries_;  // the heap is entries_[0, size_)
  std::size_t size_ = 0;
  std::size_t perSource_;
};

}  // namespace responder
