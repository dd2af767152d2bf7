#pragma once
// Windows only: the system's description of an error code, for messages.

#include <string>

namespace rtl {

// FormatMessage's text without its trailing line break, or
// "System error <code>" when the system has none.
std::string systemMessage(unsigned long code);

}  // namespace rtl
