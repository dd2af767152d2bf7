// Small services the backend's files share.
#include "ui/win32/impl.h"

namespace ui::win32 {

HINSTANCE moduleInstance() noexcept { return GetModuleHandleA(nullptr); }

void reportEscapedException() noexcept {
  if (Application != nullptr) Application->handleException();
}

}  // namespace ui::win32
