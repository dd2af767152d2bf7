#pragma once
// The program's 8-bit text shown in Qt: ISO 8859-1, one character per byte,
// so no byte value is lost. CR LF is a line break. A lone CR or LF is not (an
// edit control breaks lines only at CR LF), and shows as the control pictures
// U+240D and U+240A, which read back as that byte.

#include <QString>
#include <string>
#include <string_view>

namespace ui::qt {

// '\n' for every CR LF; to be inserted into a text document or shown in a
// label.
QString fromBytes(std::string_view bytes);

// The inverse: paragraph and line separators and '\n' give CR LF; characters
// beyond ISO 8859-1 (typed or pasted by the user) give '?'.
std::string toBytes(const QString& text);

}  // namespace ui::qt
