#pragma once
// Reads datagram text strictly: each call consumes what it accepts and
// nothing when it fails, so a parser is a chain of calls that all must hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace probe {

class TextReader {
 public:
  explicit TextReader(std::string_view text) : rest_(text) {}

  bool literal(std::string_view expected);
  // 1 to 10 digits, no sign and no leading zero.
  std::optional<std::uint32_t> decimal();
  // Exactly 16 lower-case hex digits.
  std::optional<std::uint64_t> hex64();
  // Everything up to (not including) the next `stop`, which is consumed;
  // nullopt when there is none.
  std::optional<std::string_view> until(char stop);

  std::string_view rest() const { return rest_; }
  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Lower-case hex pairs back into bytes; nullopt on an odd length or any other
// character.
std::optional<std::string> decodeHex(std::string_view hex);

}  // namespace probe
