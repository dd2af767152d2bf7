// TApplication on Qt: the QApplication, the title, and the error box.
#include <QApplication>
#include <QIcon>
#include <QPointer>

#include "ui/qt/display_connection.h"
#include "ui/qt/impl.h"
#include "ui/qt/latin1_text.h"
#include "ui/qt/message_box.h"
#include "ui/qt/program_file.h"
#include "ui/texts.h"

namespace ui {

// The program takes no command line: Qt sees only the program's name, so none
// of its own options can change the program either.
TApplication::TApplication(int argc, char** argv)
    : rtl::TComponent(nullptr), impl_(std::make_unique<Impl>()) {
  impl_->programName = argc > 0 && argv[0] != nullptr ? argv[0] : "dorodurur";
  impl_->argv[0] = impl_->programName.data();
  impl_->app = qt::connectToDisplay(impl_->argc, impl_->argv);
  title_ = applicationTitle(qt::programFilePath(impl_->programName), '/');
  // The name, not the display name: Qt would append a display name to every
  // window caption, and the window's caption is its own.
  QApplication::setApplicationName(QString::fromLocal8Bit(title_));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/mainicon.png")));
  // The main window's close ends the program, not the last window's.
  QApplication::setQuitOnLastWindowClosed(false);
}

TApplication::~TApplication() {
  // The forms go while the QApplication still exists.
  destroyComponents();
  impl_.reset();
}

void TApplication::Run() {
  if (mainForm_ != nullptr) mainForm_->Show();
  QApplication::exec();
}

void TApplication::terminate() { QApplication::exit(0); }

void TApplication::showErrorBox(const std::string& text) {
  QWidget* owner = mainForm_ != nullptr ? mainForm_->impl()->window() : nullptr;
  const QPointer<QWidget> activeWindow = QApplication::activeWindow();
  const QPointer<QWidget> focus = QApplication::focusWidget();
  qt::showErrorBox(owner, QString::fromLocal8Bit(title_), qt::fromBytes(text));
  // Back to where the user was; a window manager may or may not do this.
  if (activeWindow != nullptr) activeWindow->activateWindow();
  if (focus != nullptr) focus->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace ui
