/*
 * Builds a window with a default, focused button and a memo with no scroll bars at fixed pixel
 * places. It uses an 11-pixel sans font and tabs from the button to the memo. It shows the window
 * and returns it; the children are owned through their Qt parent.
 */
#include "plain_qt_window.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QPushButton>

namespace bench {

std::unique_ptr<QWidget> makePlainQtWindow() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Form1");
  window->setGeometry(2228, 272, 1305, 559);
  // If this family is missing, the SansSerif style hint picks a substitute.
  QFont font("MS Sans Serif");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  window->setFont(font);
  auto* button = new QPushButton("Button1", window.get());
  button->setGeometry(296, 16, 75, 25);
  button->setDefault(true);
  auto* memo = new QPlainTextEdit(window.get());
  memo->setGeometry(88, 8, 185, 89);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setTabChangesFocus(true);
  QWidget::setTabOrder(button, memo);
  window->show();
  button->setFocus();
  return window;
}

}  // namespace bench
