// The program's entry on Qt, and the box for a failure during start-up.
#include <dlfcn.h>

#include <exception>
#include <string>

#include "ui/forms.h"
#include "ui/qt/latin1_text.h"
#include "ui/qt/message_box.h"
#include "ui/startup_failure.h"
#include "ui/texts.h"

namespace ui {

namespace {

std::string baseName(const char* path) {
  const std::string text = path != nullptr ? path : "";
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The module holding the address, and the address relative to its load
// address; the program file at offset 0 when the address is unknown.
void showStartupFailure(const StartupFailure& failure, const char* programPath) {
  std::string module = baseName(programPath);
  std::uintptr_t offset = 0;
  Dl_info info{};
  if (failure.address != nullptr && dladdr(failure.address, &info) != 0) {
    if (info.dli_fname != nullptr && *info.dli_fname != '\0') module = baseName(info.dli_fname);
    offset = reinterpret_cast<std::uintptr_t>(failure.address) -
             reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  const std::string text = startupFailureText(failure.className, module, offset, failure.message);
  // Shown as the zero-terminated text it is on the other platforms.
  qt::showErrorBox(nullptr, QString::fromLatin1(kStartupFailureCaption),
                   qt::fromBytes(cutAtZero(text)));
}

}  // namespace

int runProgram(int argc, char** argv, void (*body)()) {
  static char fallbackName[] = "dorodurur";
  char* name = argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName;
  int fixedArgc = 1;
  char* fixedArgv[] = {name, nullptr};
  auto* application = new TApplication(fixedArgc, fixedArgv);
  try {
    body();
  } catch (...) {
    showStartupFailure(currentStartupFailure(), name);
    delete application;
    return 1;
  }
  delete application;
  return 0;
}

}  // namespace ui
