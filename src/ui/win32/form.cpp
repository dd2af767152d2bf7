// TForm on Win32: an overlapped top-level window owned by the application
// window, with its font, placement and dialog-style focus handling.
#include <vector>

#include "rtl/exception.h"
#include "rtl/system_message.h"
#include "ui/geometry.h"
#include "ui/win32/impl.h"

namespace ui {

namespace {

constexpr char kFormClass[] = "DorodururForm";

// Callback for EnumDisplayMonitors. data is the vector from monitorWorkAreas, and each monitor's
// work area becomes left, top, width, height. A monitor whose info cannot be read is skipped, and
// returning TRUE keeps the enumeration going.
BOOL CALLBACK addWorkArea(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoA(monitor, &info)) {
    const RECT& r = info.rcWork;
    reinterpret_cast<std::vector<TBounds>*>(data)->push_back(
        {r.left, r.top, r.right - r.left, r.bottom - r.top});
  }
  return TRUE;
}

std::vector<TBounds> monitorWorkAreas() {
  std::vector<TBounds> areas;
  EnumDisplayMonitors(nullptr, nullptr, addWorkArea, reinterpret_cast<LPARAM>(&areas));
  return areas;
}

// Scales the stored height from the design resolution to the screen's. For example, Height -11
// designed at 96 and shown at 120 gives MulDiv(-11, 120, 96) = -14 after rounding.
HFONT createFont(const TFontSpec& stored, int designedPixelsPerInch) {
  win32::ScreenDc screen;
  const int pixelsPerInch = GetDeviceCaps(screen.get(), LOGPIXELSY);
  // FF_SWISS: where the named face is missing the mapper picks a sans face.
  return CreateFontA(MulDiv(stored.Height, pixelsPerInch, designedPixelsPerInch), 0, 0, 0,
                     FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                     stored.Name.c_str());
}

// Measures the digit 0 with the font selected into a screen DC. The result becomes textHeight, the
// value that control bounds are scaled by against the stored TextHeight.
int heightOfZero(HFONT font) {
  win32::ScreenDc screen;
  win32::SelectedObject selected(screen.get(), font);
  SIZE size{};
  GetTextExtentPoint32A(screen.get(), "0", 1, &size);
  return size.cy;
}

// Reads the pointer that formProc stores at WM_NCCREATE. It is zero before that message and after
// WM_NCDESTROY.
TForm* formOf(HWND window) {
  return reinterpret_cast<TForm*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

void minimizeApplication() {
  if (Application != nullptr && Application->impl() != nullptr) {
    ShowWindow(Application->impl()->window.get(), SW_MINIMIZE);
  }
}

// Runs only after formProc has checked that the form owns this window. Returning 0 marks a message
// as handled; a break passes it to DefWindowProcA.
LRESULT handleFormMessage(TForm& form, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TForm::Impl& impl = *form.impl();
  switch (message) {
    case WM_COMMAND:
      // lParam is the notifying control's window. Menu and accelerator commands carry none, and
      // controlOf then returns null.
      if (auto* control = impl.controlOf(reinterpret_cast<HWND>(lParam))) {
        control->command(HIWORD(wParam));
      }
      return 0;
    case WM_NEXTDLGCTL:
      // Sent by IsDialogMessage for Tab and the arrow keys, and by the
      // multi-line edit for Tab; only the dialog window procedure knows it.
      if (LOWORD(lParam) != 0) {
        impl.focusControl(reinterpret_cast<HWND>(wParam));
      } else {
        impl.focusNext(wParam != 0);
      }
      return 0;
    case WM_ACTIVATE:
      // DefWindowProc would put the focus on the frame itself.
      if (LOWORD(wParam) == WA_INACTIVE) {
        // The focused child is saved on deactivation so that reactivation returns to it. A nonzero
        // HIWORD(wParam) means the window is minimised, and focus is then left alone.
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window, focus)) impl.lastFocus = focus;
      } else if (HIWORD(wParam) == 0) {
        impl.focusControl(impl.lastFocus);
      }
      return 0;
    case WM_SETFOCUS:
      // Focus given to the frame itself passes on to the saved control or the first one.
      impl.focusControl(impl.lastFocus);
      return 0;
    case WM_CLOSE:
      // Closing asks nothing; the main window ends the program, which
      // destroys the window afterwards.
      if (Application != nullptr && Application->MainForm() == &form) {
        Application->terminate();
      } else {
        ShowWindow(window, SW_HIDE);
      }
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_MINIMIZE && Application != nullptr &&
          Application->MainForm() == &form) {
        // Minimising the owner hides the main window with it and leaves the
        // taskbar button, which belongs to the application window.
        minimizeApplication();
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK formProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    // lpCreateParams is the TForm that the constructor passed to CreateWindowExA; storing it here
    // lets later messages find the form.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  TForm* form = formOf(window);
  // Cleared at WM_NCDESTROY so that messages after destruction find no form.
  if (message == WM_NCDESTROY) SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  // Messages sent while the window is being created come before impl knows it.
  if (form == nullptr || form->impl() == nullptr || form->impl()->window.get() != window) {
    return DefWindowProcA(window, message, wParam, lParam);
  }
  // Exceptions must not unwind through the system's frames. They go to the default handler, and
  // the message counts as handled.
  try {
    return handleFormMessage(*form, window, message, wParam, lParam);
  } catch (...) {
    win32::reportEscapedException();
    return 0;
  }
}

}  // namespace

void TForm::Impl::focusControl(HWND control) {
  const HWND frame = window.get();
  // Falls back to the first tab stop when the saved control is null, no longer a child, or
  // disabled. With no tab stops, the focus is left unchanged.
  if (control == nullptr || !IsChild(frame, control) || !IsWindowEnabled(control)) {
    control = GetNextDlgTabItem(frame, nullptr, FALSE);
  }
  if (control != nullptr) SetFocus(control);
}

void TForm::Impl::focusNext(bool backwards) {
  // GetNextDlgTabItem wraps around at either end of the tab order.
  const HWND next = GetNextDlgTabItem(window.get(), GetFocus(), backwards ? TRUE : FALSE);
  if (next != nullptr) SetFocus(next);
}

void TForm::Impl::showButtonsAsDefault(bool isDefault) {
  // Each control is asked; the base showAsDefault does nothing, and TButton overrides it.
  for (const TControl* control : form.controls()) {
    if (control->controlImpl() != nullptr) control->controlImpl()->showAsDefault(isDefault);
  }
}

TControl::Impl* TForm::Impl::controlOf(HWND window) const {
  if (window == nullptr) return nullptr;
  // A linear search; controls without an Impl are skipped.
  for (const TControl* control : form.controls()) {
    TControl::Impl* impl = control->controlImpl();
    if (impl != nullptr && impl->handle() == window) return impl;
  }
  return nullptr;
}

TForm::TForm(rtl::TComponent* owner, const FormSpec& stored)
    : rtl::TComponent(owner), stored_(stored), impl_(std::make_unique<Impl>(*this)) {
  // Repeat registration on later forms finds the class already registered. COLOR_BTNFACE + 1 is
  // the system-colour brush value.
  win32::registerWindowClass(kFormClass, formProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
  impl_->font.reset(createFont(stored_.Font, stored_.PixelsPerInch));
  // When font creation failed, the stored TextHeight stands in, so controls keep their design
  // bounds.
  impl_->textHeight = impl_->font ? heightOfZero(impl_->font.get()) : stored_.TextHeight;

  // The stored bounds are fitted to the monitors' work areas before the window exists.
  const TBounds frame = placeOnScreens(stored_.Bounds, monitorWorkAreas());
  const HWND ownerWindow = Application != nullptr && Application->impl() != nullptr
                               ? Application->impl()->window.get()
                               : nullptr;
  // this becomes the create parameter that formProc stores. Being owned by the application window
  // keeps the form off the taskbar and lets it minimise with its owner.
  const HWND window = CreateWindowExA(0, kFormClass, stored_.Caption.c_str(), WS_OVERLAPPEDWINDOW,
                                      frame.Left, frame.Top, frame.Width, frame.Height, ownerWindow,
                                      nullptr, win32::moduleInstance(), this);
  if (window == nullptr) {
    throw rtl::Exception("Cannot create the window: " + rtl::systemMessage(GetLastError()));
  }
  // Until this reset impl_->window is empty, so formProc passes creation-time messages straight to
  // DefWindowProcA.
  impl_->window.reset(window);
}

TForm::~TForm() {
  // The frame is hidden first. The control windows are then destroyed before the frame, and the
  // TControl objects last.
  ShowWindow(impl_->window.get(), SW_HIDE);
  for (const TControl* control : controls()) {
    if (control->controlImpl() != nullptr) control->controlImpl()->destroyHandle();
  }
  impl_->window.reset();
  destroyControls();
}

void TForm::Show() {
  ShowWindow(impl_->window.get(), SW_SHOWNORMAL);
  // Restores the last focused control, or the first tab stop on the first show.
  impl_->focusControl(impl_->lastFocus);
}

}  // namespace ui
