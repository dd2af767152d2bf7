#include "ui/qt/form_window.h"

#include <QCloseEvent>
#include <QWindow>

#include "ui/forms.h"

namespace ui::qt {

FormWindow::FormWindow(TForm& form, const TBounds& frame) : form_(form), frame_(frame) {
  // Until the window manager tells the frame's size, take the frame as the
  // client area; move() before the window exists places the frame's corner.
  resize(frame.Width, frame.Height);
  move(frame.Left, frame.Top);
}

void FormWindow::destroyNativeWindow() {
  hide();
  destroy();
}

bool FormWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::PlatformSurface:
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
      fitFrame();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

// The stored size is the outer one. The frame's margins are known only once
// the platform (a window manager on X11) has framed the window: then the
// client area shrinks by them, once, and the frame's corner goes back to the
// stored position. Without a frame nothing changes.
void FormWindow::fitFrame() {
  if (frameFitted_ || windowHandle() == nullptr) return;
  const QMargins margins = windowHandle()->frameMargins();
  if (margins.isNull()) return;
  frameFitted_ = true;
  resize(frame_.Width - margins.left() - margins.right(),
         frame_.Height - margins.top() - margins.bottom());
  move(frame_.Left, frame_.Top);
}

// Closing asks nothing: closing the main window ends the program.
void FormWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (Application != nullptr && Application->MainForm() == &form_) Application->terminate();
}

}  // namespace ui::qt
