#pragma once
// The main window's keyboard, as a dialog box's.

#include <windows.h>

namespace ui::win32 {

// true when the message was handled here and must not be dispatched.
bool handleDialogKey(HWND form, MSG& message);

}  // namespace ui::win32
