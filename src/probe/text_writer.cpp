/*
 * Formats numbers through put, which drops every character past the buffer and sets overflowed.
 */
#include "probe/text_writer.h"

namespace probe {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
}  // namespace

void TextWriter::decimal(std::uint32_t value) {
  char digits[10];
  std::size_t count = 0;
  // Collects digits least significant first, then writes them reversed. The do loop makes zero
  // write "0".
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count != 0) put(digits[--count]);
}

void TextWriter::hex64(std::uint64_t value) {
  // Sixteen nibbles, high first, so 1 becomes fifteen zeros and a 1.
  for (int shift = 60; shift >= 0; shift -= 4) put(kHexDigits[(value >> shift) & 0xf]);
}

void TextWriter::hexBytes(std::string_view bytes) {
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    put(kHexDigits[byte >> 4]);
    put(kHexDigits[byte & 0xf]);
  }
}

}  // namespace probe
