#pragma once
// The Qt backend's halves of the component model. Only this backend's files
// include this header.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "ui/forms.h"

class QApplication;
class QPlainTextEdit;
class QPushButton;

namespace ui {

struct TApplication::Impl {
  // QApplication keeps references to argc and argv for its whole life.
  std::string programName;
  int argc = 1;
  char* argv[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> app;
};

namespace qt {
class FormWindow;
}

struct TForm::Impl {
  explicit Impl(TForm& form);
  ~Impl();

  QWidget* window() const;
  // Hides the window and destroys its native window; the widgets stay.
  void destroyNativeWindow();
  // Takes a control's widget into the window: design bounds scaled by the
  // font's text height, and the tab chain in the order of form.controls().
  void adopt(TControl& control);
  QWidget* firstInTabOrder() const;

 private:
  TForm& form_;
  std::unique_ptr<qt::FormWindow> window_;
  int textHeight_ = 0;  // of "0" in the window's font, as laid out now
  int designTextHeight_ = 0;
};

struct TControl::Impl {
  QPointer<QWidget> widget;
};

struct TButton::Impl : TControl::Impl {
  QPushButton* button() const;
};

struct TMemo::Impl : TControl::Impl {
  QPlainTextEdit* edit() const;
};

}  // namespace ui
