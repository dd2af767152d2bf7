#pragma once
// The numbers and words every rendering writes the same way, written once.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace check {

// One number through a printf pattern: formatted("%.1f", 93.2).
std::string formatted(const char* pattern, double value);
// Milliseconds to the microsecond, "12.345".
std::string ms(double value);
// A share in percent, three digits, "33.3".
std::string percent(double value);
// Seconds as the options take them, "0.5", "120".
std::string seconds(double value);

// "timed out after 5 s (-t)".
std::string timeoutText(double afterS);

// To the decimals, as the nearest double to the decimal number: dividing
// (not multiplying by 0.001, itself inexact) keeps JSON's shortest form short,
// 0.287 rather than 0.28700000000000003.
double rounded(double value, int decimals);

// "a, b, c".
std::string joined(const std::vector<std::string>& items);

// Bytes as text: printable ASCII as it is, everything else as \xNN.
std::string printable(const std::string& bytes);

// "not measured" where empty.
std::string yesNo(const std::optional<bool>& value, const char* yes, const char* no);

// null where not measured.
template <typename T>
nlohmann::json orNull(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
nlohmann::json orNull(const std::optional<double>& value, int decimals);

}  // namespace check
