#pragma once
// 64 unpredictable bits from the system, to seed a generator or a hash key.

#include <cstdint>
#include <random>

namespace probe {

inline std::uint64_t randomSeed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device();
}

}  // namespace probe
