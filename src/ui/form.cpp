// The backend-independent members of TForm and TControl: the form's one list
// of its controls, in tab order.
#include <algorithm>

#include "ui/forms.h"

namespace ui {

TControl::TControl(TForm* owner, TBounds bounds, int tabOrder)
    : rtl::TComponent(owner), parent_(owner), bounds_(bounds), tabOrder_(tabOrder) {
  auto& list = parent_->controls_;
  const auto place = std::upper_bound(
      list.begin(), list.end(), tabOrder,
      [](int order, const TControl* control) { return order < control->TabOrder(); });
  list.insert(place, this);
}

TControl::~TControl() {
  auto& list = parent_->controls_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TForm::destroyControls() {
  // The ownership list keeps creation order; each control leaves it as it goes.
  for (std::size_t i = components().size(); i-- > 0;) {
    if (auto* control = dynamic_cast<TControl*>(components()[i])) delete control;
  }
}

}  // namespace ui
