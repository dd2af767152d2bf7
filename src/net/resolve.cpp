/*
 * Turns a host name into an address. Localhost and dotted IPv4 numbers are answered without the
 * system resolver; anything else goes to systemResolve, whose nonzero code is thrown as
 * ESocketError. convertInteger and parseDottedAddress accept the lenient numeric forms a dotted
 * part may take. resolverMessage turns a resolver code carried in such an error back into text.
 */
#include "net/resolve.h"

#include <cstddef>

#include "net/socket.h"
#include "net/socket_error.h"
#include "net/socket_system.h"
#include "rtl/system_message.h"

namespace net {

namespace {

constexpr std::uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1

int digitValue(char c, int base) {
  // 99 exceeds both bases in use, so a character that is no digit gives -1, as does a letter a to
  // f in base 10.
  int value = 99;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

}  // namespace

std::optional<std::int64_t> convertInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  // Hex is marked by a leading $, x or X, or by 0x or 0X, after any sign; "-$1F" gives -31.
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    i += 1;
  } else if (text.substr(i, 2) == "0x" || text.substr(i, 2) == "0X") {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return std::nullopt;  // no digit at all

  // Stop as soon as the magnitude leaves 32 bits, so long texts cannot overflow.
  constexpr std::int64_t kLimit = std::int64_t{1} << 32;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = digitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + digit;
    // The 2^32 bound is checked after each digit, and the later range check keeps only int32, so
    // "-2147483648" passes while "2147483648" fails.
    if (magnitude >= kLimit) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return value;
}

bool isLocalhostName(std::string_view host) {
  constexpr std::string_view kName = "LOCALHOST";
  if (host.size() != kName.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    // ASCII folding only: bytes above 0x7F never match.
    const char upper =
        host[i] >= 'a' && host[i] <= 'z' ? static_cast<char>(host[i] - 'a' + 'A') : host[i];
    if (upper != kName[i]) return false;
  }
  return true;
}

std::optional<std::uint32_t> parseDottedAddress(std::string_view host) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    // Three parts end at a "."; the fourth is the whole rest, dots included.
    std::string_view text = host;
    if (part < 3) {
      const std::size_t dot = host.find('.');
      if (dot == std::string_view::npos) return std::nullopt;
      text = host.substr(0, dot);
      host.remove_prefix(dot + 1);
    }
    const std::optional<std::int64_t> value = convertInteger(text);
    if (!value || *value < 0 || *value > 255) return std::nullopt;
    address = address << 8 | static_cast<std::uint32_t>(*value);
  }
  return address;
}

std::uint32_t resolveHost(const std::string& host) {
  return resolveAddress(host, probe::Family::kIpv4).ipv4();
}

probe::IpAddress resolveAddress(const std::string& host, std::optional<probe::Family> family) {
  // An IPv4 request and no family at all both take the IPv4 shortcuts, so localhost then means
  // 127.0.0.1. Only an IPv6 request gives ::1, and a dotted number never takes a shortcut there.
  if (family != probe::Family::kIpv6) {
    if (isLocalhostName(host)) return probe::IpAddress::fromIpv4(kLoopbackAddress);
    if (const std::optional<std::uint32_t> dotted = parseDottedAddress(host)) {
      return probe::IpAddress::fromIpv4(*dotted);
    }
  } else if (isLocalhostName(host)) {
    return probe::IpAddress::ipv6Loopback();
  }
  probe::IpAddress address;
  if (const int code = systemResolve(host.c_str(), family, address)) throw ESocketError(code);
  return address;
}

std::string resolverMessage(int code) {
  // The resolver's codes back from the Winsock numbers they were reported as;
  // on Windows the two are the same numbers.
  struct Twin {
    int code;
    int resolver;
  };
  static constexpr Twin kTwins[] = {{kWsaHostNotFound, EAI_NONAME},
                                    {kWsaTryAgain, EAI_AGAIN},
                                    {kWsaNoRecovery, EAI_FAIL},
                                    {kWsaNoData, EAI_NODATA},
                                    {kWsaEnobufs, EAI_MEMORY}};
  // A code with no resolver twin falls back to the socket error text.
  for (const Twin& twin : kTwins) {
    // Windows' texts end with a space.
    if (twin.code == code) return rtl::trimmedMessage(gai_strerror(twin.resolver));
  }
  return socketErrorDescription(code);
}

}  // namespace net
