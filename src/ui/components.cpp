// The backend-independent members of the component model.
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "ui/forms.h"
#include "ui/texts.h"

namespace ui {

TApplication* Application = nullptr;

TControl::TControl(TForm* owner, TBounds bounds, int tabOrder)
    : rtl::TComponent(owner), parent_(owner), bounds_(bounds), tabOrder_(tabOrder) {
  // The owner must be non-null, because the control joins its form's list at once, at the end, in
  // creation order.
  parent_->controls_.push_back(this);
}

TControl::~TControl() {
  auto& list = parent_->controls_;
  // Removing itself here lets destroyControls delete controls_.back() until the list is empty;
  // without this the loop would never end.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

void TMemoLines::Add(const std::string& text) {
  memo_.insertAtEnd(memoInsertion(memo_.Text(), text));
}

void TForm::destroyControls() {
  while (!controls_.empty()) delete controls_.back();
}

void TApplication::handleException() {
  try {
    // Rethrows the exception being handled, so this may only be called inside a catch block, or
    // std::terminate runs.
    throw;
  } catch (const std::exception& error) {
    showException(error);
  } catch (...) {
    // Exceptions not derived from std::exception get a fixed message.
    showException(std::runtime_error("Unknown exception"));
  }
}

}  // namespace ui
