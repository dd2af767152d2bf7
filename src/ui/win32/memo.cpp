// TMemo on Win32: a multi-line edit control that wraps words and has no
// scroll bars.
#include "ui/win32/impl.h"

namespace ui {

TMemo::Impl::Impl(TMemo& owner)
    : TControl::Impl(owner, WS_EX_CLIENTEDGE, "EDIT", "",
                     WS_TABSTOP | ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN),
      memo(owner) {
  // No length limit (a multi-line edit starts with one of 32 KB).
  SendMessageA(handle(), EM_SETLIMITTEXT, 0, 0);
}

void TMemo::Impl::command(WORD code) {
  // Enter belongs to the memo while it has the focus, so the button does not
  // look like the default one then.
  if (code == EN_SETFOCUS || code == EN_KILLFOCUS) {
    memo.parentForm()->impl()->showButtonsAsDefault(code == EN_KILLFOCUS);
  }
}

TMemo::TMemo(TForm* owner, const MemoSpec& stored)
    : TControl(owner, stored.Bounds, stored.TabOrder) {
  impl_ = std::make_unique<Impl>(*this);
  setControlImpl(impl_.get());
}

TMemo::~TMemo() = default;

std::string TMemo::Text() const {
  const HWND window = impl_->handle();
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

void TMemo::insertAtEnd(const std::string& bytes) {
  const HWND window = impl_->handle();
  // Selection positions count characters; the wide length counts them in
  // every code page.
  const int end = GetWindowTextLengthW(window);
  SendMessageA(window, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
  // The control takes the text up to its first zero byte. FALSE: not undoable.
  SendMessageA(window, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(bytes.c_str()));
  SendMessageA(window, EM_SCROLLCARET, 0, 0);
}

}  // namespace ui
