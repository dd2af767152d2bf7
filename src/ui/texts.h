#pragma once
// The texts the window shows, as pure rules shared by both backends.

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

// What appending `line` to a memo whose text is memoText inserts at its end:
// line + CR LF when memoText is empty or ends with CR LF, else CR LF + line.
// No cut at a zero byte here; TMemo::insertAtEnd does that.
std::string memoInsertion(std::string_view memoText, std::string_view line);

// Everything before the first zero byte.
std::string_view cutAtZero(std::string_view text);

// The error box's text: the message, with "." appended when it is not empty
// and its last byte is above '.' (0x2E).
std::string errorBoxText(std::string_view message);

// The last part of a path: the text after the last of the separators.
std::string_view fileNameOf(std::string_view path, std::string_view separators);

// The application title from the running program's path: the text after the
// last separator, cut at its first ".", lower case from the second byte on.
// At most 255 bytes of the path are considered.
std::string applicationTitle(std::string_view programPath, char separator);

// "Exception <class> in module <module> at <offset, 8 hex digits>.\r\n<message><.>\r\n"
std::string startupFailureText(std::string_view className, std::string_view moduleFileName,
                               std::uintptr_t offset, std::string_view message);

inline constexpr std::string_view kStartupFailureCaption = "Application Error";

}  // namespace ui
