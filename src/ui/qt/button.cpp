// TButton on Qt: a push button with the keys of a dialog's push button.
#include <QKeyEvent>
#include <QPushButton>

#include "ui/qt/impl.h"
#include "ui/qt/latin1_text.h"

namespace ui {

namespace {

class PushButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const auto modifiers = event->modifiers();
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // On key-down, and only without Shift, Ctrl or Alt; never passed on,
        // so Qt's own Enter handling cannot click with a modifier held.
        if ((modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0) {
          click();
        } else {
          event->ignore();
        }
        return;
      case Qt::Key_Right:
      case Qt::Key_Down:
      case Qt::Key_Left:
      case Qt::Key_Up:
        // All four arrows walk the focus, Right and Down forwards (Qt's
        // button moves it with Left and Right only).
        if ((modifiers & Qt::AltModifier) == 0) {
          focusNextPrevChild(event->key() == Qt::Key_Right || event->key() == Qt::Key_Down);
        } else {
          event->ignore();
        }
        return;
      default:
        QPushButton::keyPressEvent(event);
    }
  }
};

}  // namespace

QPushButton* TButton::Impl::button() const { return static_cast<QPushButton*>(widget.data()); }

TButton::TButton(TForm* owner, const ButtonSpec& stored)
    : TControl(owner, stored.Bounds, stored.TabOrder),
      caption_(stored.Caption),
      impl_(std::make_unique<Impl>()) {
  auto* button = new PushButton(qt::fromBytes(caption_), owner->impl()->window());
  impl_->widget = button;
  setControlImpl(impl_.get());
  button->setFocusPolicy(Qt::StrongFocus);
  // Drawn as the default button while it has the focus, as a dialog's push
  // button is. Outside a dialog Qt binds no key to it.
  button->setAutoDefault(true);
  // No event loop may see an exception: the application's handler shows it.
  QObject::connect(button, &QPushButton::clicked, button, [this] {
    try {
      Click();
    } catch (...) {
      Application->handleException();
    }
  });
  owner->impl()->adopt(*this);
}

TButton::~TButton() { delete impl_->widget.data(); }

}  // namespace ui
