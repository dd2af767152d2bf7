#pragma once
// The Win32 backend's halves of the component model, shared by its files.

#include <windows.h>

#include "ui/forms.h"
#include "ui/win32/unique_handles.h"

namespace ui::win32 {

HINSTANCE moduleInstance() noexcept;

// Hands the exception being handled to the application's default handler.
// Called from window procedures: nothing may unwind through the system's frames.
void reportEscapedException() noexcept;

// Registers a window class of this program with its icon, once; later calls
// find it registered. Throws when the system refuses.
void registerWindowClass(const char* name, WNDPROC procedure, HBRUSH background);

}  // namespace ui::win32

namespace ui {

// A control's child window: created at its design bounds scaled by the
// form's text height, with the form's font, placed in tab order.
struct TControl::Impl {
  Impl(TControl& control, DWORD exStyle, const char* className, const char* text, DWORD style);
  virtual ~Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  HWND handle() const noexcept { return window_.get(); }
  void destroyHandle() noexcept { window_.reset(); }

  // A WM_COMMAND notification the control sent to the form.
  virtual void command(WORD code) = 0;
  // Push buttons show whether Enter would press them.
  virtual void showAsDefault(bool /*isDefault*/) {}

 private:
  win32::UniqueWindow window_;
};

struct TForm::Impl {
  explicit Impl(TForm& owner) : form(owner) {}

  // The window's controls take focus and the default-button look from here.
  void focusControl(HWND control);
  void focusNext(bool backwards);
  void showButtonsAsDefault(bool isDefault);
  TControl::Impl* controlOf(HWND window) const;

  TForm& form;
  win32::UniqueFont font;  // outlives the windows that use it
  win32::UniqueWindow window;
  int textHeight = 0;
  HWND lastFocus = nullptr;  // restored when the window is activated again
};

struct TButton::Impl : TControl::Impl {
  explicit Impl(TButton& owner);
  void command(WORD code) override;
  void showAsDefault(bool isDefault) override;
  TButton& button;
};

struct TMemo::Impl : TControl::Impl {
  explicit Impl(TMemo& owner);
  void command(WORD code) override;
  TMemo& memo;
};

struct TApplication::Impl {
  win32::UniqueWindow window;  // hidden; carries the title and the taskbar button
  bool closing = false;
};

}  // namespace ui
