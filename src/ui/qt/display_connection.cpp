/*
 * Creates the QApplication while a temporary Qt message handler holds back everything Qt logs. A
 * fatal message during connecting becomes one line on stderr and exit code 1. After construction
 * the previous handler comes back, and the held messages go to it, or to Qt's default output when
 * there was none.
 */
#include "ui/qt/display_connection.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/program.h"
#include "ui/texts.h"

namespace ui::qt {

namespace {

struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};

QtMessageHandler previousHandler = nullptr;
// Points at connectToDisplay's local vector only while holdWhileConnecting is installed; null
// otherwise.
std::vector<HeldMessage>* heldMessages = nullptr;
std::string_view programName;

void holdWhileConnecting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // Only the UI thread runs, before any other could exist.
    const char* display = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    if (display != nullptr && *display != '\0') {
      std::fprintf(stderr, "%.*s: cannot open the display \"%s\"\n",
                   static_cast<int>(programName.size()), programName.data(), display);
    } else {
      std::fprintf(stderr, "%.*s: cannot open a display (DISPLAY is not set)\n",
                   static_cast<int>(programName.size()), programName.data());
    }
    std::fflush(stderr);
    // Ends the process here, before control returns to Qt's fatal-message handling.
    std::_Exit(1);
  }
  heldMessages->push_back({type, context.category != nullptr ? context.category : "", text});
}

}  // namespace

std::unique_ptr<QApplication> connectToDisplay(int& argc, char** argv) {
  std::vector<HeldMessage> held;
  heldMessages = &held;
  programName = fileNameOf(argv[0], kPathSeparators);
  previousHandler = qInstallMessageHandler(holdWhileConnecting);
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(previousHandler);
  heldMessages = nullptr;
  for (const HeldMessage& message : held) {
    // Only the category was kept, so file, line and function stay empty.
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    if (previousHandler != nullptr) {
      previousHandler(message.type, context, message.text);
    } else {
      qt_message_output(message.type, context, message.text);
    }
  }
  return app;
}

}  // namespace ui::qt
