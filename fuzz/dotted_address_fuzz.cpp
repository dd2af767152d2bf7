// The dotted-number rule over arbitrary host texts: no crash, no undefined
// behaviour, and an accepted text always reads back as the same address.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "net/resolve.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto value = net::convertInteger(text)) {
    if (*value < INT32_MIN || *value > UINT32_MAX) __builtin_trap();
  }
  const auto address = net::parseDottedAddress(text);
  if (!address) return 0;
  // Whatever spelling was accepted, its canonical form must give the same address.
  char canonical[16];
  std::snprintf(canonical, sizeof canonical, "%u.%u.%u.%u", (*address >> 24) & 0xFFu,
                (*address >> 16) & 0xFFu, (*address >> 8) & 0xFFu, *address & 0xFFu);
  const auto again = net::parseDottedAddress(canonical);
  if (!again || *again != *address) __builtin_trap();
  return 0;
}
