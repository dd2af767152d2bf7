#pragma once
// The Qt backend's halves of the component model. Only this backend's files
// include this header.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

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
  // font's text height, and the tab chain kept in TabOrder.
  void adopt(TControl& control, QWidget& widget);
  void release(TControl& control);
  QWidget* firstInTabOrder() const;
  // Height of "0" in the window's font, as laid out now.
  int textHeight() const noexcept { return textHeight_; }

 private:
  struct Entry {
    TControl* control;
    QPointer<QWidget> widget;
  };

  std::unique_ptr<qt::FormWindow> window_;
  int textHeight_ = 0;
  int designTextHeight_ = 0;
  std::vector<Entry> entries_;  // in TabOrder
};

struct TButton::Impl {
  QPointer<QPushButton> button;
};

struct TMemo::Impl {
  QPointer<QPlainTextEdit> edit;
};

}  // namespace ui
