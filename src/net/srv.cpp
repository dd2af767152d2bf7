/*
 * Chooses the SRV record to try first with min_element, ordering by lowest priority and then
 * highest weight; an empty list or a target of "." gives none.
 */
#include "net/srv.h"

#include <algorithm>

namespace net {

std::optional<SrvRecord> firstChoice(std::span<const SrvRecord> records) {
  const auto best =
      std::min_element(records.begin(), records.end(), [](const SrvRecord& a, const SrvRecord& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
      });
  if (best == records.end() || best->target.empty() || best->target == ".") return std::nullopt;
  return *best;
}

}  // namespace net
