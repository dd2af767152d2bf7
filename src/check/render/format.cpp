/*
 * Turns single values into the text and JSON forms that the renderers share. These are fixed
 * printf patterns, decimal rounding, comma joining, byte escaping and placeholders for values that
 * were never measured. The functions keep no state and can be called in any order.
 */
#include "check/render/format.h"

#include <cmath>
#include <cstdio>

#include "rtl/numbers.h"

namespace check {

std::string formatted(const char* pattern, double value) {
  char text[64];
  // Output longer than 63 characters is cut off by snprintf, so a wide pattern is truncated rather
  // than overflowing.
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string ms(double value) { return formatted("%.3f", value); }
std::string percent(double value) { return formatted("%.3g", value); }
std::string seconds(double value) { return rtl::seconds(value); }

std::string timeoutText(double afterS) { return "timed out after " + seconds(afterS) + " s (-t)"; }

double rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // For example, rounded(0.28749, 3) gives 287.49, which rounds to 287 and divides back to 0.287.
  return std::round(value * scale) / scale;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

std::string printable(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // A backslash is escaped as well, so a literal "\x41" in the reply cannot be mistaken for an
    // escaped byte; a newline becomes "\x0a".
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    }
  }
  return text;
}

std::string yesNo(const std::optional<bool>& value, const char* yes, const char* no) {
  if (!value) return "not measured";
  return *value ? yes : no;
}

nlohmann::json orNull(const std::optional<double>& value, int decimals) {
  return value ? nlohmann::json(rounded(*value, decimals)) : nlohmann::json(nullptr);
}

}  // namespace check
