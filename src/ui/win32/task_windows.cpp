/*
 * Disables, for one object's lifetime, the calling thread's visible and enabled windows except
 * one: the constructor collects them and then disables them, and the destructor enables those same
 * windows again in reverse order.
 */
#include "ui/win32/task_windows.h"

#include <algorithm>

namespace ui::win32 {

BOOL CALLBACK TaskWindowsDisabled::collect(HWND window, LPARAM data) {
  auto* self = reinterpret_cast<TaskWindowsDisabled*>(data);
  // A window that is already hidden or disabled is never collected, so the destructor leaves it as
  // it was.
  if (window != self->except_ && IsWindowVisible(window) && IsWindowEnabled(window)) {
    self->disabled_.push_back(window);
  }
  return TRUE;
}

TaskWindowsDisabled::TaskWindowsDisabled(HWND except) : except_(except) {
  EnumThreadWindows(GetCurrentThreadId(), collect, reinterpret_cast<LPARAM>(this));
  for (const HWND window : disabled_) EnableWindow(window, FALSE);
}

TaskWindowsDisabled::~TaskWindowsDisabled() {
  std::for_each(disabled_.rbegin(), disabled_.rend(),
                [](HWND window) { EnableWindow(window, TRUE); });
}

}  // namespace ui::win32
