/*
 * Reads text strictly. Each TextReader method looks at rest_ and removes a prefix only once the
 * whole item is accepted, so a failed call leaves the reader where it was. decodeHex turns hex
 * pairs into bytes, and both accept only lower-case digits through hexValue.
 */
#include "probe/text_reader.h"

namespace probe {

namespace {

// Upper-case letters give -1, like any other character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool TextReader::literal(std::string_view expected) {
  if (!rest_.starts_with(expected)) return false;
  rest_.remove_prefix(expected.size());
  return true;
}

std::optional<std::uint32_t> TextReader::decimal() {
  std::size_t count = 0;
  while (count < rest_.size() && rest_[count] >= '0' && rest_[count] <= '9') ++count;
  // Refuses input with no digits, more than ten digits or a leading zero: "007" is refused, while
  // a lone "0" is accepted.
  if (count == 0 || count > 10 || (count > 1 && rest_[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value = value * 10 + static_cast<unsigned>(rest_[i] - '0');
  // Ten digits can exceed 32 bits, as "4294967296" does; the 64-bit sum holds any ten, and the
  // reader is left untouched.
  if (value > UINT32_MAX) return std::nullopt;
  rest_.remove_prefix(count);
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint64_t> TextReader::hex64() {
  constexpr std::size_t kDigits = 16;
  if (rest_.size() < kDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < kDigits; ++i) {
    const int digit = hexValue(rest_[i]);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  // A seventeenth digit would make it another number, not this one.
  if (rest_.size() > kDigits && hexValue(rest_[kDigits]) >= 0) return std::nullopt;
  rest_.remove_prefix(kDigits);
  return value;
}

std::optional<std::string_view> TextReader::until(char stop) {
  const std::size_t at = rest_.find(stop);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view before = rest_.substr(0, at);
  // The stop character is consumed but not returned: "ab:cd" with ':' gives "ab" and leaves "cd".
  rest_.remove_prefix(at + 1);
  return before;
}

std::optional<std::string> decodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexValue(hex[i]);
    const int low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}

}  // namespace probe
