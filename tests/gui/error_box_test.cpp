// The error box for an exception that escapes Button1's OnClick, and the
// window afterwards.
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include "form_fixture.h"
#include "rtl/exception.h"
#include "support/udp_peer.h"

namespace gui_test {
namespace {

using namespace std::string_literals;

using ErrorBoxTest = FormFixture;

struct BoxCase {
  const char* name;
  std::string message;
  QString shown;
};

class ErrorBoxTextTest : public FormFixture, public testing::WithParamInterface<BoxCase> {};

TEST_P(ErrorBoxTextTest, CaptionIsTheTitleAndTextFollowsThePeriodRule) {
  const std::string message = GetParam().message;
  form_->Button1->OnClick = [&message](rtl::TObject*) { throw rtl::Exception(message); };
  const SeenBox box = closeNextBox([this] { QTest::mouseClick(&button(), Qt::LeftButton); });
  ASSERT_TRUE(box.shown);
  EXPECT_EQ(box.title, "gui_tests");
  EXPECT_EQ(box.text, GetParam().shown);
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QMessageBox::Ok);
  EXPECT_TRUE(box.applicationModal);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorBoxTextTest,
    testing::Values(BoxCase{"GetsAPeriod", "Unknown exception", "Unknown exception."},
                    BoxCase{"KeepsItsPeriod", "Cannot allocate socket.", "Cannot allocate socket."},
                    BoxCase{"CrLfIsALineBreak", "Socket Error # 11001\r\nHost not found.",
                            "Socket Error # 11001\nHost not found."},
                    BoxCase{"EndingInCrLfGetsNoPeriod", "Socket Error # 11004\r\n",
                            "Socket Error # 11004\n"},
                    BoxCase{"EightBitText", "caf\xE9", QString::fromUtf8("caf\u00e9.")},
                    BoxCase{"ShownUpToAZeroByte", "shown\0hidden"s, "shown"},
                    BoxCase{"MarkupIsPlainText", "<b>x</b>", "<b>x</b>."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorBoxTest, AnExceptionOfAnotherKindIsShownToo) {
  form_->Button1->OnClick = [](rtl::TObject*) { throw std::runtime_error("plain"); };
  const SeenBox box = closeNextBox([this] { QTest::keyClick(&button(), Qt::Key_Return); });
  ASSERT_TRUE(box.shown);
  EXPECT_EQ(box.text, "plain.");
}

TEST_F(ErrorBoxTest, UnresolvableHostShowsHostNotFoundAndLeavesTheMemo) {
  // A name with an empty label fails in the resolver without a query.
  form_->IdUDPClient1->Host = "nonexistent..invalid";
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
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(window().isVisible());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  EXPECT_EQ(QApplication::focusWidget(), &button());

  // The next press tries again and now gets through.
  testsupport::UdpPeer peer;
  peer.serve({testsupport::fixedReply("OK after the error")});
  form_->IdUDPClient1->Host = "127.0.0.1";
  form_->IdUDPClient1->Port = peer.port();
  const SeenBox none = closeNextBox([this] { QTest::keyClick(&button(), Qt::Key_Space); });
  EXPECT_FALSE(none.shown);
  EXPECT_EQ(peer.received(), "DARED PORT CHECK\r\n");
  EXPECT_EQ(form_->memo1->Text(), "OK after the error\r\n");
}

}  // namespace
}  // namespace gui_test
