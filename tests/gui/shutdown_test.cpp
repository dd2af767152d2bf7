// Destroying the window: hidden and without its native window first, then
// the controls last created first, then the other components.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <string>
#include <vector>

#include "app/layout.h"
#include "ui/forms.h"
#include "ui/qt/impl.h"

namespace gui_test {
namespace {

// Filled by the recording destructors in the order they run. The first test clears it before
// deleting its form.
std::vector<std::string> shutdownLog;

// Describes the form's window at the moment a control is destroyed: whether it is visible, and
// whether it still has a native window, read from a nonzero internalWinId.
std::string windowState(const ui::TForm& form) {
  const QWidget& window = *form.impl()->window();
  return std::string(window.isVisible() ? " shown" : " hidden") +
         (window.internalWinId() != 0 ? " native" : "");
}

class RecordingButton : public ui::TButton {
 public:
  using ui::TButton::TButton;
  ~RecordingButton() override { shutdownLog.push_back("Button1" + windowState(*parentForm())); }
};

class RecordingMemo : public ui::TMemo {
 public:
  using ui::TMemo::TMemo;
  ~RecordingMemo() override { shutdownLog.push_back("memo1" + windowState(*parentForm())); }
};

class RecordingComponent : public rtl::TComponent {
 public:
  using rtl::TComponent::TComponent;
  ~RecordingComponent() override { shutdownLog.push_back("IdUDPClient1"); }
};

class TRecordingForm : public ui::TForm {
 public:
  // The children are created as Button1, memo1, then the client. Destroying them in reverse order
  // therefore gives memo1 first, as the first test expects.
  explicit TRecordingForm(rtl::TComponent* owner) : ui::TForm(owner, layout::kForm1) {
    new RecordingButton(this, layout::kButton1);
    new RecordingMemo(this, layout::kMemo1);
    new RecordingComponent(this);
  }
};

TEST(ShutdownTest, WindowGoesFirstThenMemo1ThenButton1ThenTheClient) {
  shutdownLog.clear();
  auto* form = new TRecordingForm(ui::Application);
  form->Show();
  // The window is waited for until it is exposed and has a native id, so the log's "hidden"
  // without "native" shows that deleting the form took both away.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form->impl()->window()));
  ASSERT_NE(form->impl()->window()->internalWinId(), 0u);
  delete form;
  EXPECT_EQ(shutdownLog,
            (std::vector<std::string>{"memo1 hidden", "Button1 hidden", "IdUDPClient1"}));
}

TEST(ShutdownTest, AControlDestroyedEarlyLeavesTheWindowAndItsTabChain) {
  TRecordingForm form(ui::Application);
  // controls() lists the controls in creation order: Button1 at the front and memo1 at the back.
  auto* memo = static_cast<ui::TMemo*>(form.controls().back());
  delete form.controls().front();  // Button1
  EXPECT_EQ(form.controls(), std::vector<ui::TControl*>{memo});
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.impl()->window()));
  // With Button1 gone, focus lands on the memo's edit widget. This shows the deleted control left
  // the tab chain without breaking it.
  EXPECT_EQ(QApplication::focusWidget(), memo->impl()->edit());
}

}  // namespace
}  // namespace gui_test
