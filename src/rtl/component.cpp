/*
 * Keeps an ownership tree. A component adds itself to its owner's list when built and removes
 * itself when destroyed, after first deleting any children still in its own list.
 */
#include "rtl/component.h"

#include <algorithm>

namespace rtl {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->insertComponent(this);
}

TComponent::~TComponent() {
  destroyComponents();
  if (owner_ != nullptr) owner_->removeComponent(this);
}

void TComponent::destroyComponents() {
  while (!components_.empty()) {
    // The child removes itself from components_ in its destructor.
    delete components_.front();
  }
}

void TComponent::insertComponent(TComponent* component) { components_.push_back(component); }

void TComponent::removeComponent(TComponent* component) {
  // Erases every occurrence of the pointer. A pointer not in the list leaves the list unchanged.
  components_.erase(std::remove(components_.begin(), components_.end(), component),
                    components_.end());
}

}  // namespace rtl
