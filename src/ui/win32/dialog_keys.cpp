#include "ui/win32/dialog_keys.h"

namespace ui::win32 {

namespace {

bool held(int key) { return (GetKeyState(key) & 0x8000) != 0; }

// The multi-line edit takes every key; a push button takes none of these.
bool wantsKey(MSG& message) {
  const LRESULT code =
      SendMessageA(message.hwnd, WM_GETDLGCODE, message.wParam, reinterpret_cast<LPARAM>(&message));
  return (code & DLGC_WANTMESSAGE) != 0;
}

}  // namespace

bool handleDialogKey(HWND form, MSG& message) {
  if (message.hwnd != form && !IsChild(form, message.hwnd)) return false;
  if (message.message == WM_KEYDOWN) {
    switch (message.wParam) {
      case VK_ESCAPE:
        // Escape does nothing: IsDialogMessage would send IDCANCEL, and a
        // multi-line edit in dialog mode posts WM_CLOSE to its parent.
        return true;
      case VK_RETURN:
        // IsDialogMessage presses the focused button whatever the modifiers.
        if ((held(VK_SHIFT) || held(VK_CONTROL)) && !wantsKey(message)) return true;
        break;
      case VK_TAB:
        if (wantsKey(message)) break;
        // Only Tab and Shift+Tab move the focus. Not through IsDialogMessage:
        // outside a dialog it selects the whole text of the edit it enters,
        // and typing would then replace the memo's text.
        if (!held(VK_CONTROL)) {
          SendMessageA(form, WM_NEXTDLGCTL, held(VK_SHIFT) ? 1 : 0, FALSE);
        }
        return true;
      default:
        break;
    }
  }
  return IsDialogMessageA(form, &message) != FALSE;
}

}  // namespace ui::win32
