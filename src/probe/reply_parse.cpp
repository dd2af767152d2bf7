#include "probe/reply_parse.h"

#include <charconv>
#include <cstdint>

namespace probe {

namespace {

// Decimal digits only, no leading zero unless the number is 0, at most max.
bool isDecimal(std::string_view text, std::uint32_t max) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value <= max;
}

bool isIpv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || !isDecimal(text.substr(0, dot), 255)) return false;
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return true;
}

// The characters and length of an IPv6 text form, with at least two colons;
// the server writes the canonical form, so a looser check loses nothing.
bool isIpv6(std::string_view text) {
  if (text.size() < 2 || text.size() > 45) return false;
  int colons = 0;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (c == ':') ++colons;
    if (!hex && c != ':' && c != '.') return false;
  }
  return colons >= 2;
}

}  // namespace

std::optional<std::string_view> replyEndpoint(std::string_view reply) {
  constexpr std::string_view kPrefix = "OK ";
  if (!reply.starts_with(kPrefix)) return std::nullopt;
  const std::string_view endpoint = reply.substr(kPrefix.size());
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos || !isDecimal(endpoint.substr(colon + 1), 65535)) {
    return std::nullopt;
  }
  const std::string_view address = endpoint.substr(0, colon);
  const bool bracketed = address.size() > 2 && address.front() == '[' && address.back() == ']';
  if (bracketed ? !isIpv6(address.substr(1, address.size() - 2)) : !isIpv4(address)) {
    return std::nullopt;
  }
  return endpoint;
}

}  // namespace probe
