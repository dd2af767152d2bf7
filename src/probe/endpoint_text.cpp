/*
 * Writes and reads the text form of addresses and endpoints. The writers print IPv4, also for a
 * mapped address, as dotted decimal, and IPv6 as compressed lower-case hex in brackets, followed
 * by ":port". isEndpointText checks only that shape. parseEndpoint reads the text back and accepts
 * it only if formatting the result gives the same text, so each endpoint has a single spelling.
 */
#include "probe/endpoint_text.h"

#include <cstdint>

#include "probe/text_reader.h"
#include "probe/text_writer.h"

namespace probe {

namespace {

// Drops leading zero digits but always writes the last one: 0x0db8 becomes "db8" and 0 becomes
// "0".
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
  // Starting at 1 means only a run of two or more zero groups is taken; a single zero group stays
  // "0".
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    // Strict '>' keeps the first of equally long runs.
    if (end - i > bestLength) {
      bestStart = i;
      bestLength = end - i;
    }
    i = end;
  }
  for (int i = 0; i < 8; ++i) {
    // The group before the run already wrote its ':', so one more makes "::"; a run at the start
    // needs both. Example: 2001:db8:0:0:0:0:0:7 writes "2001:db8:", then ':', skips to the last
    // group and gives "2001:db8::7".
    if (i == bestStart) {
      out.put(':');
      if (i == 0) out.put(':');
      // Moves to the run's last group, and the loop's ++i steps past it; a run ending at group 7
      // leaves "::" at the end.
      i += bestLength - 1;
      continue;
    }
    hexGroup(out, groups[i]);
    if (i != 7) out.put(':');
  }
}

}  // namespace

// The scope is not written.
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
  // 4 is "[::]" and 41 is 39 address characters plus the brackets.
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
  // The last ':' splits off the port, so the colons inside an IPv6 address stay with the address.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || text.size() > kMaxEndpointText) return false;
  TextReader port(text.substr(colon + 1));
  const std::optional<std::uint32_t> number = port.decimal();
  if (!number || *number > 65535 || !port.atEnd()) return false;
  const std::string_view address = text.substr(0, colon);
  return isIpv4Text(address) || isIpv6Text(address);
}

namespace {

// 1 to 4 lower-case hex digits.
std::optional<std::uint32_t> hexGroupOf(TextReader& reader) {
  std::uint32_t value = 0;
  std::size_t count = 0;
  // Reads hex digits up to the first non-digit; a fifth digit fails the group rather than
  // splitting it.
  for (const char c : reader.rest()) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit && !(c >= 'a' && c <= 'f')) break;
    value = (value << 4) | static_cast<std::uint32_t>(digit ? c - '0' : c - 'a' + 10);
    if (++count > 4) return std::nullopt;
  }
  if (count == 0) return std::nullopt;
  // Advances the reader past exactly the digits taken.
  reader.literal(reader.rest().substr(0, count));
  return value;
}

// Groups with at most one "::"; parseEndpoint then holds it to the one
// canonical spelling.
std::optional<IpAddress> ipv6Of(std::string_view text) {
  std::array<std::uint32_t, 8> head{};
  std::array<std::uint32_t, 8> tail{};
  std::size_t heads = 0;
  std::size_t tails = 0;
  bool gap = false;
  TextReader reader(text);
  // A leading "::" opens the gap before any group, so every group then goes to tail.
  if (reader.literal("::")) gap = true;
  while (!reader.atEnd()) {
    // Stops a ninth group before it is read.
    if (heads + tails == 8) return std::nullopt;
    const std::optional<std::uint32_t> group = hexGroupOf(reader);
    if (!group) return std::nullopt;
    (gap ? tail[tails++] : head[heads++]) = *group;
    if (reader.atEnd()) break;
    if (!reader.literal(":")) return std::nullopt;
    // A second ':' right after the first marks the gap; once a gap is seen, a second "::" fails at
    // the next hexGroupOf, which finds no digit.
    if (!gap && reader.literal(":")) {
      gap = true;
    } else if (reader.atEnd()) {
      return std::nullopt;  // a trailing single ":"
    }
  }
  // With a gap at least one group is zero, so at most seven are written; without one all eight
  // must be.
  if (gap ? heads + tails > 7 : heads != 8) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  const auto place = [&bytes](std::size_t at, std::uint32_t group) {
    bytes[2 * at] = static_cast<std::uint8_t>(group >> 8);
    bytes[2 * at + 1] = static_cast<std::uint8_t>(group & 0xff);
  };
  for (std::size_t i = 0; i < heads; ++i) place(i, head[i]);
  // Tail groups sit against the end: "1::2" puts 1 in group 0 and 2 in group 7.
  for (std::size_t i = 0; i < tails; ++i) place(8 - tails + i, tail[i]);
  return IpAddress::fromIpv6(bytes);
}

std::optional<IpAddress> ipv4Of(std::string_view text) {
  TextReader reader(text);
  std::uint32_t address = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet != 0 && !reader.literal(".")) return std::nullopt;
    const std::optional<std::uint32_t> value = reader.decimal();
    if (!value || *value > 255) return std::nullopt;
    address = (address << 8) | *value;
  }
  if (!reader.atEnd()) return std::nullopt;
  return IpAddress::fromIpv4(address);
}

}  // namespace

std::optional<Endpoint> parseEndpoint(std::string_view text) {
  if (!isEndpointText(text)) return std::nullopt;
  const std::size_t colon = text.rfind(':');
  const std::string_view address = text.substr(0, colon);
  const std::optional<IpAddress> parsed =
      address.front() == '[' ? ipv6Of(address.substr(1, address.size() - 2)) : ipv4Of(address);
  if (!parsed) return std::nullopt;
  TextReader portText(text.substr(colon + 1));
  // decimal cannot fail here: isEndpointText already read the port and held it to 65535.
  const Endpoint endpoint{*parsed, static_cast<std::uint16_t>(*portText.decimal())};
  // One spelling for each endpoint: anything that does not format back to
  // the very same text ("::" for a single zero group, leading zeros, a
  // mapped address in IPv6 form) is not taken.
  EndpointText again;
  if (endpointText(endpoint, again) != text) return std::nullopt;
  return endpoint;
}

}  // namespace probe
