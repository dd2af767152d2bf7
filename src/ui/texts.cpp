/*
 * Builds the texts shown by both backends from byte strings, with no platform calls and no state
 * between calls. Each function returns either a new string or a view into its input. The views
 * from cutAtZero and fileNameOf live only as long as the caller's text.
 */
#include "ui/texts.h"

#include <cctype>
#include <cstdio>

namespace ui {

namespace {
constexpr std::string_view kCrLf = "\r\n";
}

std::string memoInsertion(std::string_view memoText, std::string_view line) {
  std::string inserted;
  inserted.reserve(line.size() + kCrLf.size());
  // Example: memo "a" with line "b" gives "\r\nb", and memo "a\r\n" gives "b\r\n".
  if (memoText.empty() || memoText.ends_with(kCrLf)) {
    inserted.append(line).append(kCrLf);
  } else {
    inserted.append(kCrLf).append(line);
  }
  return inserted;
}

// With no zero byte, find returns npos and substr keeps the whole text.
std::string_view cutAtZero(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string errorBoxText(std::string_view message) {
  std::string text(message);
  // The comparison is unsigned, so bytes from 0x80 up and '?' gain a period, while '!' and ')' do
  // not.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text.push_back('.');
  return text;
}

std::string_view fileNameOf(std::string_view path, std::string_view separators) {
  const auto slash = path.find_last_of(separators);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string applicationTitle(std::string_view programPath, char separator) {
  // The cut to 255 bytes comes before the separator search, so a separator beyond it is not seen.
  const std::string_view path = fileNameOf(programPath.substr(0, 255), {&separator, 1});
  // Example: "C:\Apps\MYPROG.EXE" gives "Myprog"; the first byte keeps its case.
  std::string title(path.substr(0, path.find('.')));
  for (std::size_t i = 1; i < title.size(); ++i) {
    const auto byte = static_cast<unsigned char>(title[i]);
    // Only ASCII letters: the case of other bytes depends on a code page.
    if (byte < 0x80) title[i] = static_cast<char>(std::tolower(byte));
  }
  return title;
}

std::string startupFailureText(std::string_view className, std::string_view moduleFileName,
                               std::uintptr_t offset, std::string_view message) {
  char address[32];
  // Offset 0x1A2B prints as "00001A2B".
  std::snprintf(address, sizeof address, "%08lX", static_cast<unsigned long>(offset));
  std::string text = "Exception ";
  text.append(className).append(" in module ").append(moduleFileName).append(" at ");
  text.append(address).append(".\r\n").append(message);
  // Unlike errorBoxText, any last byte other than '.' gains a period here.
  if (!message.empty() && message.back() != '.') text.push_back('.');
  text.append("\r\n");
  return text;
}

}  // namespace ui
