/*
 * Converts between the program's bytes and QString, one Latin-1 character per byte. CR LF maps to
 * '\n', and a lone CR or LF maps to a control picture, so a round trip keeps every byte.
 */
#include "ui/qt/latin1_text.h"

namespace ui::qt {

namespace {
constexpr char16_t kLoneCr = u'\u240D';
constexpr char16_t kLoneLf = u'\u240A';
}  // namespace

QString fromBytes(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // Checking i + 1 first makes a CR as the last byte a lone CR; e.g. "a\r\nb\r" gives a, '\n',
    // b, U+240D.
    if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      text.append(u'\n');
      ++i;
    } else if (byte == '\r') {
      text.append(kLoneCr);
    } else if (byte == '\n') {
      text.append(kLoneLf);
    } else {
      text.append(QChar(byte));
    }
  }
  return text;
}

std::string toBytes(const QString& text) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.size()));
  for (const QChar ch : text) {
    const char16_t code = ch.unicode();
    if (code == u'\n' || code == QChar::ParagraphSeparator || code == QChar::LineSeparator) {
      bytes.append("\r\n");
    } else if (code == kLoneCr) {
      bytes.push_back('\r');
    } else if (code == kLoneLf) {
      bytes.push_back('\n');
    } else if (code <= 0xFF) {
      // Code points up to 0xFF are exactly the Latin-1 byte values.
      bytes.push_back(static_cast<char>(code));
    } else {
      bytes.push_back('?');
    }
  }
  return bytes;
}

}  // namespace ui::qt
