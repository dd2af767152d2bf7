// memo1's text: the append rule as the edit control shows it, and 8-bit text.
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "form_fixture.h"

namespace gui_test {
namespace {

using namespace std::string_literals;

class MemoTest : public FormFixture {
 protected:
  void add(const std::string& line) { form_->memo1->Lines.Add(line); }
  std::string text() const { return form_->memo1->Text(); }
  int lines() const { return memo().document()->blockCount(); }
  bool caretAtEnd() const { return memo().textCursor().atEnd(); }
};

TEST_F(MemoTest, EmptyReplyIntoEmptyMemoLeavesOneEmptyLineAndTheCaretBelowIt) {
  add("");
  EXPECT_EQ(text(), "\r\n");
  EXPECT_EQ(lines(), 2);
  EXPECT_EQ(memo().textCursor().blockNumber(), 1);
  EXPECT_TRUE(caretAtEnd());
}

TEST_F(MemoTest, RepliesStackUpOneLineEach) {
  add("OK 127.0.0.1:1");
  add("");
  add("OK 127.0.0.1:2");
  EXPECT_EQ(text(), "OK 127.0.0.1:1\r\n\r\nOK 127.0.0.1:2\r\n");
  EXPECT_EQ(memo().document()->findBlockByNumber(2).text(), "OK 127.0.0.1:2");
}

TEST_F(MemoTest, ReplyAfterTypedTextWithoutALineBreakStartsANewLine) {
  memo().setFocus();
  QTest::keyClicks(&memo(), "typed");
  memo().moveCursor(QTextCursor::Start);
  add("reply");
  EXPECT_EQ(text(), "typed\r\nreply");
  EXPECT_TRUE(caretAtEnd());
  // The text stays without a final line break, so the next one starts a new
  // line again.
  add("next");
  EXPECT_EQ(text(), "typed\r\nreply\r\nnext");
}

TEST_F(MemoTest, NothingFromTheFirstZeroByteOnIsShownNorItsLineEnd) {
  add("OK\0hidden"s);
  EXPECT_EQ(text(), "OK");
  add("after");
  EXPECT_EQ(text(), "OK\r\nafter");
  add("\0"s);
  EXPECT_EQ(text(), "OK\r\nafter\r\n");
}

TEST_F(MemoTest, CrLfInsideAReplyMakesSeveralLines) {
  add("one\r\ntwo\r\nthree");
  EXPECT_EQ(lines(), 4);
  EXPECT_EQ(memo().document()->findBlockByNumber(1).text(), "two");
  EXPECT_EQ(text(), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(MemoTest, EveryByteShowsAsOneCharacterAndReadsBack) {
  std::string bytes;
  for (int b = 1; b < 256; ++b) {
    if (b != '\r' && b != '\n') bytes.push_back(static_cast<char>(b));
  }
  add(bytes);
  EXPECT_EQ(text(), bytes + "\r\n");
  EXPECT_EQ(memo().document()->firstBlock().text().size(), 253);
  EXPECT_EQ(memo().document()->firstBlock().text().at(0xE9 - 3), QChar(0xE9));
}

TEST_F(MemoTest, OnlyCrLfBreaksALine) {
  add("a\rb\nc\n\rd");
  EXPECT_EQ(lines(), 2);
  // A lone CR or LF shows as its symbol, in its place on the line.
  EXPECT_EQ(memo().document()->firstBlock().text(),
            QString::fromUtf8("a\u240Db\u240Ac\u240A\u240Dd"));
  EXPECT_EQ(text(), "a\rb\nc\n\rd\r\n");
  // A lone CR left at the end (its CR LF cut off by a zero byte) is no line
  // end either: the next line goes after a CR LF of its own.
  add("e\r\0"s);
  add("f");
  EXPECT_EQ(text(), "a\rb\nc\n\rd\r\ne\r\r\nf");
}

TEST_F(MemoTest, TheInsertionCannotBeUndone) {
  memo().setFocus();
  QTest::keyClicks(&memo(), "typed");
  add("reply");
  EXPECT_FALSE(memo().document()->isUndoAvailable());
  QTest::keyClick(&memo(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(text(), "typed\r\nreply");
}

TEST_F(MemoTest, LongRepliesWrapAndScrollToTheCaret) {
  add(std::string(200, 'w'));
  for (int i = 0; i < 20; ++i) add("line");
  QApplication::processEvents();
  EXPECT_GT(memo().document()->firstBlock().layout()->lineCount(), 1);
  EXPECT_GT(memo().verticalScrollBar()->value(), 0);
  EXPECT_TRUE(memo().viewport()->rect().contains(memo().cursorRect()));
}

}  // namespace
}  // namespace gui_test
