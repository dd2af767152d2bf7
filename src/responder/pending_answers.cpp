#include "responder/pending_answers.h"

#include <algorithm>

namespace responder {

namespace {

// std::*_heap keep the largest first: "larger" here is "due sooner".
constexpr auto kDueLater = [](const auto& a, const auto& b) { return a.answer.due > b.answer.due; };

}  // namespace

// Every entry is made now, so the table's memory is all in use from the
// start and a full table weighs no more than an empty one.
PendingAnswers::PendingAnswers(const PendingLimits& limits)
    : entries_(std::max<std::size_t>(limits.capacity, 1)), perSource_(limits.perSource) {}

bool PendingAnswers::hasRoomFor(const SourceKey& source) const {
  if (size_ == entries_.size()) return false;
  // A scan, but of a bounded table, and only for requests the rate limits
  // let through.
  const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(size_);
  const auto held = std::count_if(entries_.begin(), end,
                                  [&](const Entry& entry) { return entry.source == source; });
  return static_cast<std::size_t>(held) < perSource_;
}

void PendingAnswers::add(const SourceKey& source, const PendingAnswer& answer) {
  entries_[size_] = {source, answer};
  ++size_;
  std::push_heap(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(size_),
                 kDueLater);
}

bool PendingAnswers::popDue(Instant now, PendingAnswer& answer) {
  if (size_ == 0 || entries_.front().answer.due > now) return false;
  std::pop_heap(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(size_), kDueLater);
  --size_;
  answer = entries_[size_].answer;
  return true;
}

}  // namespace responder
