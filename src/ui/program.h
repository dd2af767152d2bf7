#pragma once
// What each backend supplies to the program's start-up path (ui/program.cpp).

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

struct CodeLocation {
  std::string moduleFile;  // the path as the system gives it
  std::uintptr_t offset = 0;
};

// The module holding address, and the address relative to the module's load
// address; the program's own file at offset 0 when the address is null or in
// no module.  backend
CodeLocation locateCode(const void* address);

// The characters that separate a path's folders.  backend
extern const std::string_view kPathSeparators;

// The start-up failure box: no owner window, returns after OK. Works with or
// without an application object.  backend
void showStartupFailureBox(const std::string& text);

}  // namespace ui
