// The baselines of the whole-process start-up: the main window's controls
// made directly with Qt ("plain"), or an empty window ("empty"), shown until
// the process is stopped.
#include <QApplication>
#include <QWidget>
#include <cstring>

#include "plain_qt_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool empty = argc > 1 && std::strcmp(argv[1], "empty") == 0;
  std::unique_ptr<QWidget> window;
  if (empty) {
    window = std::make_unique<QWidget>();
    window->setWindowTitle("Form1");
    window->setGeometry(2228, 272, 1305, 559);
    window->show();
  } else {
    window = bench::makePlainQtWindow();
  }
  return QApplication::exec();
}
