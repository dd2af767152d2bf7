// What the start-up path needs from the system on Windows, and its box.
#include "ui/program.h"

#include "ui/texts.h"
#include "ui/win32/impl.h"

namespace ui {

const std::string_view kPathSeparators = "\\/";

CodeLocation locateCode(const void* address) {
  HMODULE module = nullptr;
  if (address == nullptr || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                static_cast<LPCSTR>(address), &module)) {
    module = nullptr;
  }
  char path[MAX_PATH + 1] = {};
  // A null module: the program file.
  GetModuleFileNameA(module, path, MAX_PATH);
  const std::uintptr_t offset = module != nullptr ? reinterpret_cast<std::uintptr_t>(address) -
                                                        reinterpret_cast<std::uintptr_t>(module)
                                                  : 0;
  return {path, offset};
}

void showStartupFailureBox(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), std::string(kStartupFailureCaption).c_str(),
              MB_ICONERROR | MB_OK | MB_TASKMODAL);
}

}  // namespace ui
