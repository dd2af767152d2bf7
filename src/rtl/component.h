#pragma once
// Ownership by owner: a component created with an owner is destroyed by it.

#include <vector>

namespace rtl {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  const std::vector<TComponent*>& components() const noexcept { return components_; }

 protected:
  // Destroys the owned components that are still alive, first created first.
  // Subclasses may destroy some earlier (a window destroys its controls before
  // its non-visual components).
  void destroyComponents();

 private:
  void insertComponent(TComponent* component);
  void removeComponent(TComponent* component);

  TComponent* owner_;
  std::vector<TComponent*> components_;
};

}  // namespace rtl
