#pragma once

#include <string>

namespace ui::qt {

// The real path of the running program file, as the system gives it;
// fallback when it cannot tell.
std::string programFilePath(const std::string& fallback);

}  // namespace ui::qt
