#include "probe/endpoint_text.h"

#include <cstdint>

#include "probe/text_reader.h"
#include "probe/text_writer.h"

namespace probe {

namespace {

void hexGroup(TextWriter& out, std::uint32_t group) {
  constexpr char kHex[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const std::uint32_t digit = (group >> shift) & 0xf;
    if (digit != 0 || started || shift == 0) {
      out.put(kHex[digit]);
      started = true;
    }
  }
}

void writeIpv4(TextWriter& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.decimal((address >> shift) & 0xff);
    if (shift != 0) out.put('.');
  }
}

// Lower-case hex without leading zeros; the longest run of two or more zero
// groups (the first of equally long runs) becomes "::".
void writeIpv6(TextWriter& out, const IpAddress& address) {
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
    hexGroup(out, groups[i]);
    if (i != 7) out.put(':');
  }
}

}  // namespace

std::size_t formatEndpoint(const Endpoint& endpoint, EndpointText& out) {
  TextWriter writer(out);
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

std::string_view endpointText(const Endpoint& endpoint, EndpointText& out) {
  return {out.data(), formatEndpoint(endpoint, out)};
}

std::string_view addressText(const IpAddress& address, EndpointText& out) {
  TextWriter writer(out);
  if (address.isIpv4()) {
    writeIpv4(writer, address.ipv4());
  } else {
    writeIpv6(writer, address);
  }
  return {out.data(), writer.size()};
}

std::string toText(const Endpoint& endpoint) {
  EndpointText buffer;
  return std::string(endpointText(endpoint, buffer));
}

std::string toText(const IpAddress& address) {
  EndpointText buffer;
  return std::string(addressText(address, buffer));
}

namespace {

bool isIpv4Text(std::string_view text) {
  TextReader reader(text);
  for (int octet = 0; octet < 4; ++octet) {
    if (octet != 0 && !reader.literal(".")) return false;
    const std::optional<std::uint32_t> value = reader.decimal();
    if (!value || *value > 255) return false;
  }
  return reader.atEnd();
}

// The characters and brackets of an IPv6 address, not its grammar: the
// check shows this text, it does not connect to it.
bool isIpv6Text(std::string_view text) {
  if (text.size() < 4 || text.size() > 41 || text.front() != '[' || text.back() != ']') {
    return false;
  }
  std::size_t colons = 0;
  for (char c : text.substr(1, text.size() - 2)) {
    if (c == ':') {
      ++colons;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return colons >= 2 && colons <= 7;
}

}  // namespace

bool isEndpointText(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || text.size() > kMaxEndpointText) return false;
  TextReader port(text.substr(colon + 1));
  const std::optional<std::uint32_t> number = port.decimal();
  if (!number || *number > 65535 || !port.atEnd()) return false;
  const std::string_view address = text.substr(0, colon);
  return isIpv4Text(address) || isIpv6Text(address);
}

}  // namespace probe
