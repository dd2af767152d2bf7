/*
 * Looks up the system's text for an error code with FormatMessage, falling back to the code
 * number.
 */
#include <windows.h>

#include "rtl/system_message.h"

namespace rtl {

std::string systemMessage(unsigned long code) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER, FormatMessage allocates buffer itself, so LocalFree
  // releases it. A length of 0 means no text was produced.
  const std::string text = length != 0 ? trimmedMessage({buffer, length}) : std::string();
  LocalFree(buffer);
  return text.empty() ? "System error " + std::to_string(code) : text;
}

}  // namespace rtl
