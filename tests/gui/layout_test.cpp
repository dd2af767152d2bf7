// The stored layout as the window shows it.
#include "app/layout.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "form_fixture.h"
#include "ui/geometry.h"
#include "ui/texts.h"

namespace gui_test {
namespace {

using LayoutTest = FormFixture;

// Builds a QRect from a TBounds field by field (left, top, width, height), so that the expected
// rectangles can be compared with Qt's own geometry.
QRect toRect(const ui::TBounds& b) { return {b.Left, b.Top, b.Width, b.Height}; }

TEST_F(LayoutTest, FrameIsTheStoredOneMovedOntoTheScreenWhenOffIt) {
  // Collects the available area of each screen, in the order Qt lists them, as the list of areas
  // that placeOnScreens is given.
  std::vector<ui::TBounds> areas;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect a = screen->availableGeometry();
    areas.push_back({a.x(), a.y(), a.width(), a.height()});
  }
  // The stored frame bounds. Whether they fall on a screen depends on the machine running the
  // test, so the expected frame is computed through placeOnScreens rather than written out.
  const ui::TBounds stored{2228, 272, 1305, 559};
  // The frame, borders included, not the client area.
  EXPECT_FALSE(window().windowHandle()->frameMargins().isNull());
  // Comparing frameGeometry only checks the frame when there are frame margins, which the check
  // above makes sure of.
  EXPECT_EQ(window().frameGeometry(), toRect(ui::placeOnScreens(stored, areas)));
  EXPECT_EQ(window().windowTitle(), "Form1");
}

TEST_F(LayoutTest, ControlsSitAtTheirStoredPlacesScaledByTheTextHeight) {
  // The window font's line height drives the scaling. Each of the four stored values is scaled by
  // its own call with the same height and the reference 13, so each value is rounded on its own.
  const int textHeight = QFontMetrics(window().font()).height();
  const auto scaled = [textHeight](ui::TBounds b) {
    return QRect(ui::scaleByTextHeight(b.Left, textHeight, 13),
                 ui::scaleByTextHeight(b.Top, textHeight, 13),
                 ui::scaleByTextHeight(b.Width, textHeight, 13),
                 ui::scaleByTextHeight(b.Height, textHeight, 13));
  };
  // Button1's stored place and size, at left 296, top 16, 75 by 25, before scaling.
  EXPECT_EQ(button().geometry(), scaled({296, 16, 75, 25}));
  EXPECT_EQ(memo().geometry(), scaled({88, 8, 185, 89}));
  EXPECT_EQ(button().text(), "Button1");
  EXPECT_TRUE(memo().toPlainText().isEmpty());

  // Resizing the window moves nothing.
  const QRect buttonBefore = button().geometry();
  // The resize is followed by processEvents so that any resize or layout handling has run before
  // the button is compared again.
  window().resize(400, 300);
  QApplication::processEvents();
  EXPECT_EQ(button().geometry(), buttonBefore);
}

TEST_F(LayoutTest, FontBackgroundAndIcon) {
  // The font is set in pixels, so pixelSize reads 11 rather than -1.
  EXPECT_EQ(window().font().pixelSize(), 11);
  EXPECT_EQ(window().font().styleHint(), QFont::SansSerif);
  EXPECT_EQ(button().font(), window().font());
  EXPECT_EQ(memo().font(), window().font());
  // The window's background takes the application palette's button colour, and autoFillBackground
  // below makes the window actually paint it.
  EXPECT_EQ(window().palette().color(QPalette::Window),
            QApplication::palette().color(QPalette::Button));
  EXPECT_TRUE(window().autoFillBackground());
  EXPECT_TRUE(window().windowIcon().availableSizes().contains(QSize(32, 32)));
}

TEST_F(LayoutTest, MemoIsAWrappingEditorWithoutScrollBars) {
  EXPECT_FALSE(memo().isReadOnly());
  EXPECT_EQ(memo().lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(memo().horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(memo().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(memo().tabChangesFocus());
  EXPECT_EQ(memo().frameShadow(), QFrame::Sunken);
  // In Qt a maximum block count of 0 means no limit, so old lines are never dropped.
  EXPECT_EQ(memo().maximumBlockCount(), 0);
}

TEST_F(LayoutTest, WindowIsSizeableWithMinimiseAndMaximise) {
  const Qt::WindowFlags flags = window().windowHandle()->flags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
  // A minimum of 0 by 0 and a maximum of QWIDGETSIZE_MAX in both directions leave the window free
  // to be resized.
  EXPECT_EQ(window().minimumSize(), QSize(0, 0));
  EXPECT_EQ(window().maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

TEST_F(LayoutTest, UdpClientSettingsComeFromTheStoredLayout) {
  EXPECT_EQ(form_->IdUDPClient1->Host, "127.0.0.1");
  EXPECT_EQ(form_->IdUDPClient1->Port, 9);
  EXPECT_EQ(form_->IdUDPClient1->ReceiveTimeout, 1000);
  EXPECT_EQ(form_->IdUDPClient1->BufferSize, 8192);
  EXPECT_FALSE(form_->IdUDPClient1->BroadcastEnabled);
  // The client is not active just after the form is created; it only holds its settings.
  EXPECT_FALSE(form_->IdUDPClient1->Active());
}

TEST(ApplicationTest, TitleComesFromTheProgramFile) {
  EXPECT_EQ(ui::Application->Title(), "gui_tests");
  EXPECT_EQ(QApplication::applicationName(), "gui_tests");
  // Only the program's name reaches Qt.
  EXPECT_EQ(QApplication::arguments().size(), 1);
}

}  // namespace
}  // namespace gui_test
