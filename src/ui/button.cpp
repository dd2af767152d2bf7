/*
 * Calls the button's OnClick, if one is set, with the button as sender.
 */
#include "ui/forms.h"

namespace ui {

void TButton::Click() {
  if (OnClick) OnClick(this);
}

}  // namespace ui
