// Focus and keys: what fires Button1's OnClick and what moves the focus.
#include <QApplication>
#include <QTest>

#include "form_fixture.h"

namespace gui_test {
namespace {

// The two focusable widgets a key case starts from or ends at.
enum class Where { Button, Memo };

// One key with its modifiers, where the focus starts, how many OnClick calls it must fire, and
// where the focus must end.
struct KeyCase {
  const char* name;
  Where from;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  int clicks;
  Where to;
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const KeyCase& c) { return os << c.name; }

class KeyTest : public FormFixture, public testing::WithParamInterface<KeyCase> {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    // Counts OnClick calls and checks that each one comes from Button1 itself.
    form_->Button1->OnClick = [this](rtl::TObject* sender) {
      EXPECT_EQ(sender, form_->Button1);
      ++clicks_;
    };
    // Text with the caret inside, so that arrows in the memo have somewhere
    // to go.
    form_->memo1->Lines.Add("first");
    form_->memo1->Lines.Add("second");
    // Puts the caret at the start of the second line and then one step right, between "s" and "e"
    // of "second". Left, Right and Up all have room to move from there.
    memo().moveCursor(QTextCursor::Start);
    memo().moveCursor(QTextCursor::NextBlock);
    memo().moveCursor(QTextCursor::Right);
  }

  // The cast gives both branches of the conditional the same type.
  QWidget* widget(Where where) {
    return where == Where::Button ? static_cast<QWidget*>(&button()) : &memo();
  }

  int clicks_ = 0;
};

// Moving the focus to the memo takes the default look away from Button1.
TEST_F(KeyTest, Button1HasTheFocusAtStartAndIsDrawnAsDefault) {
  EXPECT_EQ(QApplication::focusWidget(), &button());
  EXPECT_TRUE(button().isDefault());
  memo().setFocus();
  EXPECT_FALSE(button().isDefault());
}

TEST_P(KeyTest, KeyDownAndUp) {
  const KeyCase& c = GetParam();
  // The start focus must hold before the key is sent, or the focus check after it would test the
  // wrong starting point.
  widget(c.from)->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), widget(c.from));
  const std::string textBefore = form_->memo1->Text();

  // The key goes to the window handle as a real key event would, and Qt delivers it to whichever
  // widget has the focus.
  QTest::keyClick(window().windowHandle(), c.key, c.modifiers);

  EXPECT_EQ(clicks_, c.clicks);
  EXPECT_EQ(QApplication::focusWidget(), widget(c.to));
  // No case may change the memo's text, not even arrows or Escape inside it.
  EXPECT_EQ(form_->memo1->Text(), textBefore);
}

constexpr auto kNone = Qt::NoModifier;

// Space, Return and keypad Enter click once; Return with Shift, Ctrl or Alt does not. Tab, Backtab
// and the arrows move the focus from Button1 to the memo. Tab and Backtab from the memo move it
// back, while arrows inside the memo keep the focus there. Ctrl+Tab and Alt+Tab leave the focus on
// Button1.
INSTANTIATE_TEST_SUITE_P(
    FocusAndKeys, KeyTest,
    testing::Values(
        KeyCase{"Space", Where::Button, Qt::Key_Space, kNone, 1, Where::Button},
        KeyCase{"Return", Where::Button, Qt::Key_Return, kNone, 1, Where::Button},
        KeyCase{"KeypadEnter", Where::Button, Qt::Key_Enter, Qt::KeypadModifier, 1, Where::Button},
        KeyCase{"ShiftReturn", Where::Button, Qt::Key_Return, Qt::ShiftModifier, 0, Where::Button},
        KeyCase{"CtrlReturn", Where::Button, Qt::Key_Return, Qt::ControlModifier, 0, Where::Button},
        KeyCase{"AltReturn", Where::Button, Qt::Key_Return, Qt::AltModifier, 0, Where::Button},
        KeyCase{"Escape", Where::Button, Qt::Key_Escape, kNone, 0, Where::Button},
        KeyCase{"EscapeInMemo", Where::Memo, Qt::Key_Escape, kNone, 0, Where::Memo},
        KeyCase{"LetterOnButton", Where::Button, Qt::Key_B, kNone, 0, Where::Button},
        KeyCase{"TabFromButton", Where::Button, Qt::Key_Tab, kNone, 0, Where::Memo},
        KeyCase{"ShiftTabFromButton", Where::Button, Qt::Key_Backtab, Qt::ShiftModifier, 0,
                Where::Memo},
        KeyCase{"TabFromMemo", Where::Memo, Qt::Key_Tab, kNone, 0, Where::Button},
        KeyCase{"ShiftTabFromMemo", Where::Memo, Qt::Key_Backtab, Qt::ShiftModifier, 0,
                Where::Button},
        KeyCase{"CtrlTabStays", Where::Button, Qt::Key_Tab, Qt::ControlModifier, 0, Where::Button},
        KeyCase{"AltTabStays", Where::Button, Qt::Key_Tab, Qt::AltModifier, 0, Where::Button},
        KeyCase{"RightFromButton", Where::Button, Qt::Key_Right, kNone, 0, Where::Memo},
        KeyCase{"DownFromButton", Where::Button, Qt::Key_Down, kNone, 0, Where::Memo},
        KeyCase{"LeftFromButton", Where::Button, Qt::Key_Left, kNone, 0, Where::Memo},
        KeyCase{"UpFromButton", Where::Button, Qt::Key_Up, kNone, 0, Where::Memo},
        KeyCase{"RightInMemo", Where::Memo, Qt::Key_Right, kNone, 0, Where::Memo},
        KeyCase{"LeftInMemo", Where::Memo, Qt::Key_Left, kNone, 0, Where::Memo},
        KeyCase{"UpInMemo", Where::Memo, Qt::Key_Up, kNone, 0, Where::Memo},
        KeyCase{"DownInMemo", Where::Memo, Qt::Key_Down, kNone, 0, Where::Memo}),
    [](const auto& info) { return std::string(info.param.name); });

// Space puts the button down on key press and fires OnClick only on release.
TEST_F(KeyTest, SpaceClicksOnReleaseLikeAPushButton) {
  QTest::keyPress(window().windowHandle(), Qt::Key_Space);
  EXPECT_EQ(clicks_, 0);
  EXPECT_TRUE(button().isDown());
  QTest::keyRelease(window().windowHandle(), Qt::Key_Space);
  EXPECT_EQ(clicks_, 1);
}

// Return fires on key press, and its release adds no second click.
TEST_F(KeyTest, ReturnClicksOnKeyDown) {
  QTest::keyPress(window().windowHandle(), Qt::Key_Return);
  EXPECT_EQ(clicks_, 1);
  QTest::keyRelease(window().windowHandle(), Qt::Key_Return);
  EXPECT_EQ(clicks_, 1);
}

// Right moves the caret one position, and Up from the second line lands in block 0, the first
// line.
TEST_F(KeyTest, ArrowsInTheMemoMoveTheCaret) {
  memo().setFocus();
  const int before = memo().textCursor().position();
  QTest::keyClick(window().windowHandle(), Qt::Key_Right);
  EXPECT_EQ(memo().textCursor().position(), before + 1);
  QTest::keyClick(window().windowHandle(), Qt::Key_Up);
  EXPECT_EQ(memo().textCursor().blockNumber(), 0);
}

// A mouse click on Button1 fires once and moves the focus from the memo to the button.
TEST_F(KeyTest, AClickTakesTheFocusAndFires) {
  memo().setFocus();
  QTest::mouseClick(&button(), Qt::LeftButton);
  EXPECT_EQ(clicks_, 1);
  EXPECT_EQ(QApplication::focusWidget(), &button());
}

// Return in the memo inserts a line break and does not press the default button; Text() joins the
// lines with CR LF.
TEST_F(KeyTest, EnterInTheMemoMakesALineAndFiresNothing) {
  memo().setFocus();
  memo().moveCursor(QTextCursor::End);
  QTest::keyClicks(&memo(), "typed");
  QTest::keyClick(window().windowHandle(), Qt::Key_Return);
  QTest::keyClicks(&memo(), "more");
  EXPECT_EQ(clicks_, 0);
  EXPECT_EQ(form_->memo1->Text(), "first\r\nsecond\r\ntyped\r\nmore");
}

}  // namespace
}  // namespace gui_test
