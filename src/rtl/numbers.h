#pragma once
// Numbers read from and written to the command line, the same in every
// program: read whole (no sign, unit or space around them), written short.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rtl {

// A finite decimal number, all of the text; nullopt for anything else.
std::optional<double> parseNumber(std::string_view text);

// Digits only, all of the text, from low to high; nullopt for anything
// else (a sign, an exponent, a unit, a number out of the range).
std::optional<std::uint64_t> parseWhole(std::string_view text, std::uint64_t low,
                                        std::uint64_t high);

// A port from low (1 for a port to send to, 0 where 0 asks the system for
// one) to 65535.
std::optional<std::uint16_t> parsePort(std::string_view text, std::uint16_t low = 1);

// Seconds as a person writes them: "0.5", "120", "1e-05" (printf's %g).
std::string seconds(double value);

}  // namespace rtl
