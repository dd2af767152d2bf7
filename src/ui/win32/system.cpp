// Small services the backend's files share.
#include "rtl/exception.h"
#include "rtl/system_message.h"
#include "ui/win32/impl.h"

namespace ui::win32 {

// A null name asks for the program file's own handle, so each class and the icon resource belong
// to the executable.
HINSTANCE moduleInstance() noexcept { return GetModuleHandleA(nullptr); }

// Hands an escaped exception to the global application's handler; while Application is null it
// goes nowhere.
void reportEscapedException() noexcept {
  if (Application != nullptr) Application->handleException();
}

void registerWindowClass(const char* name, WNDPROC procedure, HBRUSH background) {
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof existing;
  // A class already registered under this name is kept as it is, so a repeated call neither fails
  // nor changes its procedure or brush.
  if (GetClassInfoExA(moduleInstance(), name, &existing)) return;
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = moduleInstance();
  windowClass.hIcon = LoadIconA(moduleInstance(), "MAINICON");
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = background;
  windowClass.lpszClassName = name;
  if (RegisterClassExA(&windowClass) == 0) {
    throw rtl::Exception("Cannot register the window class: " + rtl::systemMessage(GetLastError()));
  }
}

}  // namespace ui::win32
