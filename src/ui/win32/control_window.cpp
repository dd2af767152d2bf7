// A control's child window: created at its design bounds scaled by the
// form's text height, with the form's font, placed in tab order.
#include <algorithm>

#include "rtl/exception.h"
#include "rtl/system_message.h"
#include "ui/geometry.h"
#include "ui/win32/impl.h"

namespace ui::win32 {

namespace {

// Control identifiers start above IDOK and IDCANCEL, which IsDialogMessage
// sends for Enter and Escape when it finds no default button.
constexpr int kFirstControlId = 100;

}  // namespace

ControlWindow::ControlWindow(TControl& control, DWORD exStyle, const char* className,
                             const char* text, DWORD style)
    : control_(control) {
  TForm::Impl& form = *control.parentForm()->impl();
  const int designed = control.parentForm()->stored().TextHeight;
  const TBounds& b = control.designBounds();
  auto scaled = [&](int value) { return scaleByTextHeight(value, form.textHeight, designed); };
  const auto id = static_cast<INT_PTR>(kFirstControlId + form.controls.size());
  const HWND window =
      CreateWindowExA(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, scaled(b.Left),
                      scaled(b.Top), scaled(b.Width), scaled(b.Height), form.window.get(),
                      reinterpret_cast<HMENU>(id), moduleInstance(), nullptr);
  if (window == nullptr) {
    throw rtl::Exception("Cannot create the control: " + rtl::systemMessage(GetLastError()));
  }
  window_.reset(window);
  SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(form.font.get()), FALSE);

  // The dialog manager walks the z-order: put the control after the last one
  // that precedes it in tab order.
  HWND after = HWND_TOP;
  int afterOrder = -1;
  for (const auto* other : form.controls) {
    const int order = other->control().TabOrder();
    if (order <= control.TabOrder() && order > afterOrder) {
      afterOrder = order;
      after = other->handle();
    }
  }
  SetWindowPos(window, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  form.controls.push_back(this);
}

ControlWindow::~ControlWindow() {
  auto& list = control_.parentForm()->impl()->controls;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

}  // namespace ui::win32
