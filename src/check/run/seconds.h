#pragma once
// The options' seconds as the clock's duration.

#include <chrono>
#include <cstdint>

namespace check {

inline std::chrono::nanoseconds toDuration(double seconds) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

}  // namespace check
