#pragma once
// The top-level widget behind a TForm.

#include <QWidget>

#include "ui/geometry.h"

namespace ui {
class TForm;
}

namespace ui::qt {

class FormWindow : public QWidget {
 public:
  // frame: the outer frame, title bar and borders included, in screen
  // coordinates.
  FormWindow(TForm& form, const TBounds& frame);

  // Hidden first; then the native window goes, the widget stays.
  void destroyNativeWindow();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void fitFrame();

  TForm& form_;
  TBounds frame_;
  bool frameFitted_ = false;
};

}  // namespace ui::qt
