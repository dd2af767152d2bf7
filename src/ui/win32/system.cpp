// Small services the backend's files share.
#include "ui/win32/impl.h"

namespace ui::win32 {

HINSTANCE moduleInstance() noexcept { return GetModuleHandleA(nullptr); }

void reportEscapedException() noexcept {
  if (Application != nullptr) Application->handleException();
}

std::string systemErrorText(DWORD code) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  std::string text = length != 0 ? std::string(buffer, length) : std::string();
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "System error " + std::to_string(code);
  return text;
}

}  // namespace ui::win32
