/*
 * Shows a fresh TForm1 before each test, deletes it after, and gives tests the Qt widgets behind
 * its window, Button1 and memo1. closeNextBox starts a 5 ms timer before running action. On each
 * tick it looks for a visible modal QMessageBox, records its title, text, icon, buttons and
 * modality, and presses OK, so a box opened inside action is both reported and closed.
 */
#include "form_fixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "ui/qt/impl.h"

namespace gui_test {

void FormFixture::SetUp() {
  form_ = new TForm1(ui::Application);
  form_->Show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
}

void FormFixture::TearDown() { delete form_; }

QWidget& FormFixture::window() const { return *form_->impl()->window(); }
QPushButton& FormFixture::button() const { return *form_->Button1->impl()->button(); }
QPlainTextEdit& FormFixture::memo() const { return *form_->memo1->impl()->edit(); }

SeenBox closeNextBox(const std::function<void()>& action) {
  SeenBox seen;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&seen, &poll] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    poll.stop();
    seen.shown = true;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = static_cast<int>(box->standardButtons());
    seen.applicationModal = box->windowModality() == Qt::ApplicationModal;
    box->button(QMessageBox::Ok)->click();
  });
  poll.start();
  action();
  return seen;
}

}  // namespace gui_test
