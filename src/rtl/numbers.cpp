/*
 * Parses command-line numbers strictly with std::from_chars and formats seconds with printf's %g.
 * parsePort narrows parseWhole's result to a port range.
 */
#include "rtl/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace rtl {

std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan", which isfinite rejects. Trailing characters leave end
  // short of the text's end, and out-of-range values set the error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> parseWhole(std::string_view text, std::uint64_t low,
                                        std::uint64_t high) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value beyond uint64 fails in from_chars. A value inside uint64 but outside low to high fails
  // here.
  if (text.empty() || text.front() == '+' || error != std::errc() ||
      end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint16_t> parsePort(std::string_view text, std::uint16_t low) {
  const std::optional<std::uint64_t> value = parseWhole(text, low, 65535);
  if (!value) return std::nullopt;
  // The cast cannot narrow, since parseWhole capped the value at 65535.
  return static_cast<std::uint16_t>(*value);
}

std::string seconds(double value) {
  char text[32];
  // %g keeps six significant digits, which 32 bytes always hold.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace rtl
