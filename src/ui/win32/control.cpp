// A control's child window on Win32.
#include "rtl/exception.h"
#include "rtl/system_message.h"
#include "ui/geometry.h"
#include "ui/win32/impl.h"

namespace ui {

namespace {

// Control identifiers start above IDOK and IDCANCEL, which IsDialogMessage
// sends for Enter and Escape when it finds no default button.
constexpr int kFirstControlId = 100;

// The dialog manager walks the z-order: a control goes after the one before
// it in tab order, or first.
HWND placeAfter(const TControl& control) {
  HWND after = HWND_TOP;
  for (const TControl* each : control.parentForm()->controls()) {
    if (each == &control) break;
    if (each->controlImpl() != nullptr) after = each->controlImpl()->handle();
  }
  return after;
}

}  // namespace

TControl::Impl::Impl(TControl& control, DWORD exStyle, const char* className, const char* text,
                     DWORD style) {
  const TForm& owner = *control.parentForm();
  TForm::Impl& form = *owner.impl();
  const int designed = owner.stored().TextHeight;
  const TBounds& b = control.designBounds();
  auto scaled = [&](int value) { return scaleByTextHeight(value, form.textHeight, designed); };
  // The control is in the list already: the count of the others.
  const auto id = static_cast<INT_PTR>(kFirstControlId + owner.controls().size() - 1);
  const HWND window =
      CreateWindowExA(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, scaled(b.Left),
                      scaled(b.Top), scaled(b.Width), scaled(b.Height), form.window.get(),
                      reinterpret_cast<HMENU>(id), win32::moduleInstance(), nullptr);
  if (window == nullptr) {
    throw rtl::Exception("Cannot create the control: " + rtl::systemMessage(GetLastError()));
  }
  window_.reset(window);
  SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(form.font.get()), FALSE);
  SetWindowPos(window, placeAfter(control), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

}  // namespace ui
