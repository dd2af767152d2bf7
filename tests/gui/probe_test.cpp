// A press of Button1 against a probe server on loopback.
#include <QTest>
#include <QTextBlock>

#include "form_fixture.h"
#include "support/udp_peer.h"

namespace gui_test {
namespace {

using namespace std::string_literals;

class ProbeTest : public FormFixture {
 protected:
  // Points the form's UDP client at the peer by host name, so the client has to resolve
  // "LocalHost" itself rather than being given an address.
  void aimAt(const testsupport::UdpPeer& peer) {
    form_->IdUDPClient1->Host = "LocalHost";
    form_->IdUDPClient1->Port = peer.port();
  }
};

TEST_F(ProbeTest, APressSendsTheProbeAndShowsTheReply) {
  testsupport::UdpPeer peer;
  peer.serve({testsupport::fixedReply("OK 127.0.0.1:40000")});
  aimAt(peer);
  // closeNextBox runs the click and reports any message box that came up; such a box's text is
  // printed if one appears.
  const SeenBox box = closeNextBox([this] { QTest::mouseClick(&button(), Qt::LeftButton); });
  EXPECT_FALSE(box.shown) << box.text.toStdString();
  EXPECT_EQ(peer.received(), "DARED PORT CHECK\r\n");
  EXPECT_EQ(form_->memo1->Text(), "OK 127.0.0.1:40000\r\n");
  EXPECT_TRUE(memo().textCursor().atEnd());
}

TEST_F(ProbeTest, AReplyWithZeroAndHighBytesShowsUpToTheZero) {
  testsupport::UdpPeer peer;
  // The reply holds three high bytes, a CR LF, and then a zero byte followed by more bytes. The
  // memo shows each high byte as one character and stops at the zero.
  peer.serve({testsupport::fixedReply("\xC4\xD6\xDC\r\nok\0tail"s)});
  aimAt(peer);
  QTest::keyClick(&button(), Qt::Key_Return);
  EXPECT_EQ(peer.received(), "DARED PORT CHECK\r\n");
  EXPECT_EQ(form_->memo1->Text(), "\xC4\xD6\xDC\r\nok");
  EXPECT_EQ(memo().document()->firstBlock().text(), QString::fromUtf8("\u00c4\u00d6\u00dc"));
}

}  // namespace
}  // namespace gui_test
