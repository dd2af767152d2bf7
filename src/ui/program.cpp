// The program's entry on every platform, and the box for a failure during
// start-up.
#include "ui/program.h"

#include <exception>
#include <memory>
#include <string>

#include "ui/forms.h"
#include "ui/startup_failure.h"
#include "ui/texts.h"

namespace ui {

int runProgram(int argc, char** argv, void (*body)()) {
  std::unique_ptr<TApplication> application;
  try {
    application = std::make_unique<TApplication>(argc, argv);
    body();
  } catch (...) {
    const StartupFailure failure = currentStartupFailure();
    const CodeLocation code = locateCode(failure.address);
    const std::string text =
        startupFailureText(failure.className, fileNameOf(code.moduleFile, kPathSeparators),
                           code.offset, failure.message);
    // While the application, if any, still exists: the box may need it.
    showStartupFailureBox(std::string(cutAtZero(text)));
    return 1;
  }
  return 0;
}

}  // namespace ui
