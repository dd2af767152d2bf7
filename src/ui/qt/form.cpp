// TForm on Qt: a top-level widget whose controls sit at fixed positions.
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#include "ui/qt/form_window.h"
#include "ui/qt/impl.h"
#include "ui/qt/latin1_text.h"

namespace ui {

namespace {

std::vector<TBounds> availableAreas() {
  std::vector<TBounds> areas;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    areas.push_back({area.x(), area.y(), area.width(), area.height()});
  }
  return areas;
}

// The designed font, or the system's sans-serif face where it is missing. Its
// size is a pixel height at 96 pixels per inch, which Qt's device-independent
// pixels already are.
QFont formFont(const TFontSpec& stored) {
  QFont font(QString::fromLatin1(stored.Name));
  font.setStyleHint(QFont::SansSerif);
  if (stored.Height != 0) font.setPixelSize(std::abs(stored.Height));
  return font;
}

}  // namespace

TForm::Impl::Impl(TForm& form)
    : form_(form),
      window_(std::make_unique<qt::FormWindow>(
          form, placeOnScreens(form.stored().Bounds, availableAreas()))),
      designTextHeight_(form.stored().TextHeight) {
  const FormSpec& stored = form.stored();
  window_->setWindowTitle(qt::fromBytes(stored.Caption));
  window_->setFont(formFont(stored.Font));
  QPalette palette = window_->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  window_->setPalette(palette);
  window_->setAutoFillBackground(true);
  textHeight_ = QFontMetrics(window_->font()).height();
  window_->winId();  // the window exists from here on, hidden
}

TForm::Impl::~Impl() = default;

QWidget* TForm::Impl::window() const { return window_.get(); }

void TForm::Impl::destroyNativeWindow() { window_->destroyNativeWindow(); }

// A substitute font of another height would crowd or clip the captions at
// the designed sizes; the layout follows the text height instead.
void TForm::Impl::adopt(TControl& control) {
  const TBounds& design = control.designBounds();
  const auto scale = [this](int value) {
    return scaleByTextHeight(value, textHeight_, designTextHeight_);
  };
  control.controlImpl()->widget->setGeometry(scale(design.Left), scale(design.Top),
                                             scale(design.Width), scale(design.Height));
  QWidget* previous = nullptr;
  for (const TControl* each : form_.controls()) {
    QWidget* widget = each->controlImpl() != nullptr ? each->controlImpl()->widget.data() : nullptr;
    if (widget == nullptr) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

QWidget* TForm::Impl::firstInTabOrder() const {
  for (const TControl* each : form_.controls()) {
    if (each->controlImpl() != nullptr && each->controlImpl()->widget != nullptr) {
      return each->controlImpl()->widget.data();
    }
  }
  return nullptr;
}

TForm::TForm(rtl::TComponent* owner, const FormSpec& stored)
    : rtl::TComponent(owner), stored_(stored), impl_(std::make_unique<Impl>(*this)) {}

TForm::~TForm() {
  impl_->destroyNativeWindow();
  destroyControls();
  destroyComponents();
}

void TForm::Show() {
  QWidget* window = impl_->window();
  window->show();
  if (QWidget* first = impl_->firstInTabOrder()) first->setFocus(Qt::ActiveWindowFocusReason);
  window->activateWindow();
}

}  // namespace ui
