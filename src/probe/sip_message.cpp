/*
 * Walks a SIP-shaped text line by line: the constructor takes the start line, each nextHeader call
 * consumes one header line, and what remains after the empty line is the body. rest_ shrinks as
 * lines are taken, so body() holds the body only after nextHeader has returned nullopt without
 * setting malformed. Once malformed_ is set, nextHeader returns nothing more.
 */
#include "probe/sip_message.h"

namespace probe {

namespace {

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
}

bool isValueChar(char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

SipMessage::SipMessage(std::string_view message) : rest_(message) {
  const std::optional<std::string_view> first = line();
  // With no CR LF at all, or an empty first line, rest_ is cleared so body() is empty as well.
  if (!first || first->empty()) {
    malformed_ = true;
    rest_ = {};
    return;
  }
  // A control byte keeps the start line but marks the message malformed, so callers still see it.
  for (char c : *first) {
    if (!isValueChar(c)) malformed_ = true;
  }
  startLine_ = *first;
}

std::optional<std::string_view> SipMessage::line() {
  const std::size_t end = rest_.find("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view text = rest_.substr(0, end);
  rest_.remove_prefix(end + 2);
  return text;
}

std::optional<SipHeader> SipMessage::nextHeader() {
  if (malformed_) return std::nullopt;
  const std::optional<std::string_view> text = line();
  if (!text) {
    malformed_ = true;  // no empty line after the headers
    return std::nullopt;
  }
  // The empty line ends the headers; rest_ now begins at the body.
  if (text->empty()) return std::nullopt;
  std::size_t nameEnd = 0;
  while (nameEnd < text->size() && isTokenChar((*text)[nameEnd])) ++nameEnd;
  const std::string_view afterName = trimBlanks(text->substr(nameEnd));
  // A line starting with a blank would continue the previous one: not ours.
  if (nameEnd == 0 || afterName.empty() || afterName.front() != ':') {
    malformed_ = true;
    return std::nullopt;
  }
  for (char c : *text) {
    if (!isValueChar(c)) {
      malformed_ = true;
      return std::nullopt;
    }
  }
  // "Via : x" works: the name stops at the blank, trimming brings the colon to the front, and the
  // value after it is trimmed to "x".
  return SipHeader{text->substr(0, nameEnd), trimBlanks(afterName.substr(1))};
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace probe
