// The error box for an exception that escapes Button1's OnClick, and the
// window afterwards.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "form_fixture.h"
#include "rtl/exception.h"
#include "support/udp_peer.h"

namespace gui_test {
namespace {

using namespace std::string_literals;

using ErrorBoxTest = FormFixture;

// One message thrown from OnClick and the text the box must show for it; name becomes the test's
// name.
struct BoxCase {
  const char* name;
  std::string message;
  QString shown;
};

class ErrorBoxTextTest : public FormFixture, public testing::WithParamInterface<BoxCase> {};

TEST_P(ErrorBoxTextTest, CaptionIsTheTitleAndTextFollowsThePeriodRule) {
  const std::string message = GetParam().message;
  // message lives until the click returns, so the handler may capture it by reference.
  form_->Button1->OnClick = [&message](rtl::TObject*) { throw rtl::Exception(message); };
  // The box is read and dismissed by closeNextBox's timer while the click is still in progress.
  const SeenBox box = closeNextBox([this] { QTest::mouseClick(&button(), Qt::LeftButton); });
  ASSERT_TRUE(box.shown);
  EXPECT_EQ(box.title, "gui_tests");
  EXPECT_EQ(box.text, GetParam().shown);
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QMessageBox::Ok);
  EXPECT_TRUE(box.applicationModal);
}

// A message without a final period gains one ("Unknown exception" shows as "Unknown exception."),
// and one ending in CR LF gains none. CR LF becomes a line break, and a lone CR or LF shows as
// U+240D or U+240A. Byte E9 shows as é. The text stops at a zero byte with no period added; the s
// suffix keeps that zero inside the string.
INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorBoxTextTest,
    testing::Values(
        BoxCase{"GetsAPeriod", "Unknown exception", "Unknown exception."},
        BoxCase{"KeepsItsPeriod", "Cannot allocate socket.", "Cannot allocate socket."},
        BoxCase{"CrLfIsALineBreak", "Socket Error # 11001\r\nHost not found.",
                "Socket Error # 11001\nHost not found."},
        BoxCase{"EndingInCrLfGetsNoPeriod", "Socket Error # 11004\r\n", "Socket Error # 11004\n"},
        BoxCase{"LoneCrAndLfShowAsSymbols", "a\rb\nc", QString::fromUtf8("a\u240Db\u240Ac.")},
        BoxCase{"EightBitText", "caf\xE9", QString::fromUtf8("caf\u00e9.")},
        BoxCase{"ShownUpToAZeroByte", "shown\0hidden"s, "shown"},
        BoxCase{"MarkupIsPlainText", "<b>x</b>", "<b>x</b>."}),
    [](const auto& info) { return std::string(info.param.name); });

// A std::runtime_error, which is not an rtl::Exception, still shows its text with the period rule
// applied.
TEST_F(ErrorBoxTest, AnExceptionOfAnotherKindIsShownToo) {
  form_->Button1->OnClick = [](rtl::TObject*) { throw std::runtime_error("plain"); };
  const SeenBox box = closeNextBox([this] { QTest::keyClick(&button(), Qt::Key_Return); });
  ASSERT_TRUE(box.shown);
  EXPECT_EQ(box.text, "plain.");
}

TEST_F(ErrorBoxTest, UnresolvableHostShowsHostNotFoundAndLeavesTheMemo) {
  // A name with an empty label fails in the resolver without a query.
  form_->IdUDPClient1->Host = "nonexistent..invalid";
  // The line added before the press shows that the failed press leaves the memo as it was; Text()
  // ends each line with CR LF.
  form_->memo1->Lines.Add("before");
  const SeenBox box = closeNextBox([this] { QTest::keyClick(&button(), Qt::Key_Space); });
  ASSERT_TRUE(box.shown);
  EXPECT_EQ(box.title, "gui_tests");
  EXPECT_EQ(box.text, "Socket Error # 11001\nHost not found.");
  EXPECT_EQ(form_->memo1->Text(), "before\r\n");
}

TEST_F(ErrorBoxTest, TheWindowIsUsableAfterOk) {
  form_->IdUDPClient1->Host = "nonexistent..invalid";
  ASSERT_TRUE(closeNextBox([this] { QTest::keyClick(&button(), Qt::Key_Space); }).shown);
  // After OK no modal widget remains, and the focus returns to Button1.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(window().isVisible());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  EXPECT_EQ(QApplication::focusWidget(), &button());

  // The next press tries again and now gets through.
  testsupport::UdpPeer peer;
  // The peer answers with a fixed reply, and the same form is pointed at it on the port it got.
  peer.serve({testsupport::fixedReply("OK after the error")});
  form_->IdUDPClient1->Host = "127.0.0.1";
  form_->IdUDPClient1->Port = peer.port();
  // No box appears this time; the reply is appended to the memo as its own line.
  const SeenBox none = closeNextBox([this] { QTest::keyClick(&button(), Qt::Key_Space); });
  EXPECT_FALSE(none.shown);
  EXPECT_EQ(peer.received(), "DARED PORT CHECK\r\n");
  EXPECT_EQ(form_->memo1->Text(), "OK after the error\r\n");
}

// No descriptor can be had: the lowest free one is at the limit.
rlimit noMoreDescriptors() {
  // The current limit is returned so that the caller can restore it.
  rlimit before{};
  getrlimit(RLIMIT_NOFILE, &before);
  // dup returns the lowest free descriptor, and closing it again leaves that descriptor free.
  const int lowestFree = dup(0);
  close(lowestFree);
  rlimit lowered = before;
  // A soft limit equal to that number blocks it and every higher descriptor. For example, with
  // lowestFree 7 the limit allows only 0 to 6, and all of those are taken, so the next socket
  // cannot be opened.
  lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
  setrlimit(RLIMIT_NOFILE, &lowered);
  return before;
}

TEST_F(ErrorBoxTest, NoSocketToBeHadShowsCannotAllocateSocketAndTheNextPressWorks) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime tests memory through a pipe of its own: with no
  // descriptor to spare it takes every object for a bad one.
  GTEST_SKIP() << "needs every descriptor taken, which the sanitizer runtime cannot work with";
#endif
  // The child starts the test program afresh: no fork of a running Qt.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body runs in a fresh child process, and its stderr lines are matched in order against the
  // pattern. The first press must show the box, leave the client inactive and leave the memo
  // unchanged. The limit is restored before the second press, which must send the probe and append
  // "OK later" after "before".
  EXPECT_EXIT(
      {
        testsupport::UdpPeer peer;
        peer.serve({testsupport::fixedReply("OK later")});
        form_->IdUDPClient1->Host = "127.0.0.1";
        form_->IdUDPClient1->Port = peer.port();
        form_->memo1->Lines.Add("before");
        const rlimit normal = noMoreDescriptors();
        const SeenBox box = closeNextBox([this] { QTest::keyClick(&button(), Qt::Key_Space); });
        setrlimit(RLIMIT_NOFILE, &normal);
        std::fprintf(stderr, "box=%d text=[%s] active=%d memo=[%s]\n", box.shown,
                     qPrintable(box.text), form_->IdUDPClient1->Active(),
                     form_->memo1->Text().c_str());
        const SeenBox none = closeNextBox([this] { QTest::keyClick(&button(), Qt::Key_Space); });
        std::fprintf(stderr, "box=%d received=[%s] memo=[%s]\n", none.shown,
                     peer.received().c_str(), form_->memo1->Text().c_str());
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "box=1 text=\\[Cannot allocate socket\\.\\] active=0 memo=\\[before\r\n\\]\n"
      "box=0 received=\\[DARED PORT CHECK\r\n\\] memo=\\[before\r\nOK later\r\n\\]\n$");
}

}  // namespace
}  // namespace gui_test
