/*
 * Trims spaces, tabs, CR and LF from both ends of a system text.
 */
#include "rtl/system_message.h"

namespace rtl {

std::string trimmedMessage(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlank);
  // An empty or all-blank text gives an empty string.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
}

}  // namespace rtl
