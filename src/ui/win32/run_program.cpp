// The program's entry on Win32, and the box for a failure during start-up.

#include <exception>
#include <string>

#include "ui/startup_failure.h"
#include "ui/texts.h"
#include "ui/win32/impl.h"

namespace ui {

namespace {

std::string moduleFileName(HMODULE module) {
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(module, path, MAX_PATH);
  const std::string text = path;
  const auto slash = text.find_last_of("\\/");
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The module holding the failing address and the address relative to its
// load address; the program file at offset 0 when the address is unknown.
void showStartupFailure(const StartupFailure& failure) {
  HMODULE module = nullptr;
  if (failure.address == nullptr ||
      !GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(failure.address), &module)) {
    module = nullptr;
  }
  const std::uintptr_t offset = module != nullptr
                                    ? reinterpret_cast<std::uintptr_t>(failure.address) -
                                          reinterpret_cast<std::uintptr_t>(module)
                                    : 0;
  const std::string text =
      startupFailureText(failure.className, moduleFileName(module), offset, failure.message);
  MessageBoxA(nullptr, text.c_str(), std::string(kStartupFailureCaption).c_str(),
              MB_ICONERROR | MB_OK | MB_TASKMODAL);
}

}  // namespace

int runProgram(int argc, char** argv, void (*body)()) {
  try {
    Application = new TApplication(argc, argv);
    body();
  } catch (...) {
    showStartupFailure(currentStartupFailure());
    delete Application;
    Application = nullptr;
    return 1;
  }
  delete Application;
  Application = nullptr;
  return 0;
}

}  // namespace ui
