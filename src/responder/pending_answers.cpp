#include "responder/pending_answers.h"

#include <algorithm>
#include <array>

namespace responder {

namespace {

// std::*_heap keep the largest first: "larger" here is "due sooner".
constexpr auto kDueLater = [](const auto& a, const auto& b) { return a.answer.due > b.answer.due; };

}  // namespace

// Every entry is made now, so the table's memory is all in use from the
// start and a full table weighs no more than an empty one.
PendingAnswers::PendingAnswers(const PendingLimits& limits)
    : entries_(std::max<std::size_t>(limits.capacity, 1)),
      perSource_(limits.perSource),
      kept_(entries_.size() / kKeptForNewSources) {}

std::size_t PendingAnswers::placesFor(const SourceKeys& source) const {
  // A scan, but of a bounded table, and only for requests the rate limits
  // let through. Keys carry their prefix length, so a key of one level
  // never matches another level's, nor an IPv4 source's.
  std::array<std::size_t, SourceTable::kMaxKeys> held{};
  for (std::size_t i = 0; i < size_; ++i) {
    const SourceKeys& holder = entries_[i].source;
    for (std::size_t level = 0; level < source.count; ++level)
      held[level] += holder.keys[level] == source.keys[level] ? 1 : 0;
  }
  // Only a source whose widest network holds none may take the kept part.
  std::size_t places = entries_.size() - size_;
  if (held[source.count - 1] != 0) places = places > kept_ ? places - kept_ : 0;
  constexpr std::array<std::size_t, SourceTable::kMaxKeys> kShares{1, kSlash56Share, kSlash48Share};
  for (std::size_t level = 0; level < source.count; ++level) {
    const std::size_t share = perSource_ * kShares[level];
    places = std::min(places, held[level] < share ? share - held[level] : 0);
  }
  return places;
}

void PendingAnswers::add(const SourceKeys& source, const PendingAnswer& answer) {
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
