#pragma once
// Writes datagram text into a fixed buffer. Every size is worked out in the
// formats' headers, but a write past the end is dropped and remembered rather
// than trusted, so a wrong bound shows as a failed format, not as corruption.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace probe {

class TextWriter {
 public:
  explicit TextWriter(std::span<char> out) : out_(out) {}

  void put(char c) {
    if (size_ < out_.size()) {
      out_[size_++] = c;
    } else {
      overflowed_ = true;
    }
  }
  void text(std::string_view text) {
    for (char c : text) put(c);
  }
  void decimal(std::uint32_t value);
  // Exactly 16 lower-case hex digits, leading zeros kept.
  void hex64(std::uint64_t value);
  // Two lower-case hex digits a byte.
  void hexBytes(std::string_view bytes);

  std::size_t size() const { return size_; }
  bool overflowed() const { return overflowed_; }

 private:
  std::span<char> out_;
  std::size_t size_ = 0;
  bool overflowed_ = false;
};

inline constexpr std::size_t kHex64Digits = 16;

}  // namespace probe
