#pragma once
// The real main window, shown on the offscreen platform, with handles on the
// widgets behind its controls.

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>

#include "app/main.h"

namespace gui_test {

class FormFixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  QWidget& window() const;
  QPushButton& button() const;
  QPlainTextEdit& memo() const;

  TForm1* form_ = nullptr;
};

struct SeenBox {
  bool shown = false;
  QString title;
  QString text;
  int icon = 0;     // QMessageBox::Icon
  int buttons = 0;  // QMessageBox::StandardButtons
  bool applicationModal = false;
};

// Runs action, which is to open a modal message box, records the first box
// that comes up and closes it with its OK button.
SeenBox closeNextBox(const std::function<void()>& action);

}  // namespace gui_test
