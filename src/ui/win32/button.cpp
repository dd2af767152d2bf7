// TButton on Win32: a push button, drawn as the default one while it has
// the focus.
#include "ui/win32/impl.h"

namespace ui {

TButton::Impl::Impl(TButton& owner)
    : TControl::Impl(owner, 0, "BUTTON", owner.Caption().c_str(), WS_TABSTOP | BS_DEFPUSHBUTTON),
      button(owner) {}

void TButton::Impl::command(WORD code) {
  if (code == BN_CLICKED) button.Click();
}

void TButton::Impl::showAsDefault(bool isDefault) {
  SendMessageA(handle(), BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

TButton::TButton(TForm* owner, const ButtonSpec& stored)
    : TControl(owner, stored.Bounds, stored.TabOrder), caption_(stored.Caption) {
  impl_ = std::make_unique<Impl>(*this);
  setControlImpl(impl_.get());
}

TButton::~TButton() = default;

}  // namespace ui
