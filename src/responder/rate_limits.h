#pragma once
// The rate limits and their defaults, in one place for the limiter and the
// command line.

#include <cstddef>
#include <cstdint>

namespace responder {

struct RateLimits {
  std::uint32_t perSourceRate = 10;  // replies a second
  std::uint32_t perSourceBurst = 20;
  std::uint32_t totalRate = 1000;
  std::uint32_t totalBurst = 1000;
  std::size_t sources = 16384;  // slots in the source table
};

}  // namespace responder
