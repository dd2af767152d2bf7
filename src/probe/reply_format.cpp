#include "probe/reply_format.h"

#include <cstdint>
#include <span>

namespace probe {

namespace {

class Writer {
 public:
  explicit Writer(std::span<char> out) : out_(out) {}
  void put(char c) { out_[size_++] = c; }
  void decimal(std::uint32_t value) {
    char digits[10];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count != 0) put(digits[--count]);
  }
  void hexGroup(std::uint32_t group) {
    constexpr char kHex[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const std::uint32_t digit = (group >> shift) & 0xf;
      if (digit != 0 || started || shift == 0) {
        put(kHex[digit]);
        started = true;
      }
    }
  }
  std::size_t size() const { return size_; }

 private:
  std::span<char> out_;
  std::size_t size_ = 0;
};

void writeIpv4(Writer& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.decimal((address >> shift) & 0xff);
    if (shift != 0) out.put('.');
  }
}

// Lower-case hex without leading zeros; the longest run of two or more zero
// groups (the first of equally long runs) becomes "::".
void writeIpv6(Writer& out, const IpAddress& address) {
  std::uint32_t groups[8];
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = (std::uint32_t{address.bytes[2 * i]} << 8) | address.bytes[2 * i + 1];
  }
  int bestStart = -1;
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > bestLength) {
      bestStart = i;
      bestLength = end - i;
    }
    i = end;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out.put(':');
      if (i == 0) out.put(':');
      i += bestLength - 1;
      continue;
    }
    out.hexGroup(groups[i]);
    if (i != 7) out.put(':');
  }
}

}  // namespace

std::size_t formatEndpoint(const Endpoint& endpoint, EndpointText& out) {
  Writer writer(out);
  if (endpoint.address.isIpv4()) {
    writeIpv4(writer, endpoint.address.ipv4());
  } else {
    writer.put('[');
    writeIpv6(writer, endpoint.address);
    writer.put(']');
  }
  writer.put(':');
  writer.decimal(endpoint.port);
  return writer.size();
}

std::size_t formatReply(const Endpoint& source, ReplyText& out) {
  out[0] = 'O';
  out[1] = 'K';
  out[2] = ' ';
  EndpointText text;
  const std::size_t size = formatEndpoint(source, text);
  for (std::size_t i = 0; i < size; ++i) out[3 + i] = text[i];
  return 3 + size;
}

}  // namespace probe
