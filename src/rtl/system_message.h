#pragma once
// The system's descriptions of errors, as the program's messages show them.

#include <string>
#include <string_view>

namespace rtl {

// The text without the line breaks, spaces and tabs the system puts around
// it: FormatMessage's texts end with CR LF, Windows' resolver texts
// (gai_strerror's, made by FormatMessage) with a space.
std::string trimmedMessage(std::string_view text);

// Windows only: FormatMessage's text for the code, trimmed, or
// "System error <code>" when the system has none.
std::string systemMessage(unsigned long code);

}  // namespace rtl
