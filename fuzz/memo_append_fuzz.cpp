// The memo's append rule over arbitrary memo texts and replies: the insertion
// always starts a line of its own and keeps the reply's bytes up to its first
// zero byte, in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte splits the input into the memo's text and the reply.
  const std::size_t split = data[0] % size;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view memo = input.substr(0, split);
  const std::string_view reply = input.substr(std::min(split, input.size()));

  const std::string inserted = ui::memoInsertion(memo, reply);
  const std::string_view shown = ui::cutAtZero(inserted);
  if (shown.find('\0') != std::string_view::npos) __builtin_trap();

  const std::string after = std::string(memo) + std::string(shown);
  const std::string_view kept = ui::cutAtZero(reply);
  // The kept reply starts a line: either at the very start or right after CR LF.
  const bool atLineStart = memo.empty() || memo.ends_with("\r\n");
  const std::size_t at = memo.size() + (atLineStart ? 0 : 2);
  if (at != 0 && after.compare(at - 2, 2, "\r\n") != 0) __builtin_trap();
  if (after.compare(at, kept.size(), kept) != 0) __builtin_trap();
  return 0;
}
