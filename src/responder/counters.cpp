/*
 * Walks kCounterFields in order, reading each count through its member pointer. It skips rows
 * marked kNever, and rows marked kOnceNotZero while they are zero.
 */
#include "responder/counters.h"

namespace responder {

std::string summaryText(const Counters& counters) {
  std::string text;
  for (const CounterField& field : kCounterFields) {
    const std::uint64_t value = counters.*field.value;
    if (field.inSummary == InSummary::kNever ||
        (value == 0 && field.inSummary == InSummary::kOnceNotZero))
      continue;
    if (!text.empty()) text += ", ";
    text += field.name;
    text += ' ';
    text += std::to_string(value);
  }
  return text;
}

}  // namespace responder
