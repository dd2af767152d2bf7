// What the start-up path needs from the system on Linux, and its box on Qt.
#include "ui/program.h"

#include <dlfcn.h>

#include <QApplication>
#include <memory>

#include "ui/qt/display_connection.h"
#include "ui/qt/latin1_text.h"
#include "ui/qt/message_box.h"
#include "ui/qt/program_file.h"
#include "ui/texts.h"

namespace ui {

const std::string_view kPathSeparators = "/";

CodeLocation locateCode(const void* address) {
  CodeLocation code{qt::programFilePath("dorodurur"), 0};
  Dl_info info{};
  if (address != nullptr && dladdr(address, &info) != 0) {
    // The program itself may come without a file name.
    if (info.dli_fname != nullptr && *info.dli_fname != '\0') code.moduleFile = info.dli_fname;
    code.offset = reinterpret_cast<std::uintptr_t>(address) -
                  reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  return code;
}

void showStartupFailureBox(const std::string& text) {
  // A failure while the application object was being made leaves none: the
  // box needs one of its own then.
  std::string name = qt::programFilePath("dorodurur");
  int argc = 1;
  char* argv[] = {name.data(), nullptr};
  std::unique_ptr<QApplication> own;
  if (QApplication::instance() == nullptr) own = qt::connectToDisplay(argc, argv);
  qt::showErrorBox(nullptr, QString::fromLatin1(kStartupFailureCaption), qt::fromBytes(text));
}

}  // namespace ui
