/*
 * Parses the --sip argument into a SipTarget. It strips an optional scheme, rejects headers, drops
 * any user part, and splits off parameters. It then splits host from port (a bracketed IPv6
 * address or a single colon) and checks the host as an address literal or an RFC 1123 name. Last
 * it reads the port and the transport parameter and reconciles them with sips. parseAddressLiteral
 * reuses probe::parseEndpoint by appending port 1 and keeping only the address, and requestUriOf
 * rebuilds a URI from the parsed target.
 */
#include "check/sip/sip_target.h"

#include <algorithm>
#include <charconv>

#include "probe/endpoint_text.h"

namespace check {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // The prefix is compared case-insensitively, so "SIPS:" matches; it must be passed in lower
  // case.
  return text.size() >= prefix.size() && lowered(text.substr(0, prefix.size())) == prefix;
}

// RFC 1123 host names: labels of letters, digits and inner hyphens.
bool isHostName(std::string_view name) {
  // The 253 limit counts a trailing dot, since the dot is removed only after this check.
  if (name.empty() || name.size() > 253) return false;
  if (name.back() == '.') name.remove_suffix(1);
  std::size_t label = 0;
  // Runs one past the end so the last label is closed like the others.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      // Rejects an empty label (a leading dot or ".."), one longer than 63, and one whose last
      // (i-1) or first (i-label) character is a hyphen. The label==0 test comes first, so the
      // indexes stay in range.
      if (label == 0 || label > 63 || name[i - 1] == '-' || name[i - label] == '-') return false;
      label = 0;
      continue;
    }
    const char c = lower(name[i]);
    // Only letters, digits and hyphens; an underscore fails.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    ++label;
  }
  return true;
}

std::optional<probe::SipTransport> transportNamed(std::string_view name) {
  const std::string value = lowered(name);
  if (value == "udp") return probe::SipTransport::kUdp;
  if (value == "tcp") return probe::SipTransport::kTcp;
  if (value == "tls") return probe::SipTransport::kTls;
  return std::nullopt;
}

}  // namespace

std::optional<SipTarget> parseSipTarget(std::string_view text) {
  SipTarget target;
  // The scheme is optional, so "host:port" alone parses as plain sip.
  if (startsWith(text, "sips:")) {
    target.secure = true;
    text.remove_prefix(5);
  } else if (startsWith(text, "sip:")) {
    text.remove_prefix(4);
  }
  // Any '?' anywhere rejects the whole text.
  if (text.find('?') != std::string_view::npos) return std::nullopt;
  const std::size_t at = text.find('@');
  // Everything up to the first '@' is user part and is dropped.
  if (at != std::string_view::npos) text.remove_prefix(at + 1);
  const std::size_t semicolon = text.find(';');
  std::string_view parameters =
      semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
  std::string_view hostPort = text.substr(0, semicolon);

  std::string_view host = hostPort;
  std::string_view port;
  // "[::1]:5070" gives host "::1" and port "5070". After ']' only ":port" with a non-empty port is
  // accepted.
  if (hostPort.starts_with('[')) {
    const std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = hostPort.substr(1, close - 1);
    const std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (std::count(hostPort.begin(), hostPort.end(), ':') == 1) {
    const std::size_t colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  target.host = lowered(host);
  // The host is lowered before parsing, so the stored text and the address agree.
  target.address = parseAddressLiteral(target.host);
  if (hostPort.starts_with('[') && (!target.address || target.address->isIpv4())) {
    return std::nullopt;
  }
  if (!target.address && !isHostName(target.host)) return std::nullopt;
  // The trailing dot is stripped only after validation, which allows it.
  if (!target.address && target.host.back() == '.') target.host.pop_back();
  if (!port.empty()) {
    unsigned value = 0;
    // from_chars rejects a sign and any trailing text ("5060x"); 0 and values over 65535 are
    // refused as well.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    target.port = static_cast<std::uint16_t>(value);
  }
  // Other parameters are ignored; a later transport= overrides an earlier one, and an unknown
  // value rejects the target.
  while (!parameters.empty()) {
    const std::size_t end = parameters.find(';');
    const std::string_view parameter = parameters.substr(0, end);
    parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
    if (!startsWith(parameter, "transport=")) continue;
    target.transport = transportNamed(parameter.substr(10));
    if (!target.transport) return std::nullopt;
  }
  if (target.secure && target.transport == probe::SipTransport::kUdp) return std::nullopt;
  // sips with tcp or tls becomes TLS; for example, "sips:host;transport=tcp" yields kTls.
  if (target.secure && target.transport) target.transport = probe::SipTransport::kTls;
  return target;
}

std::optional<probe::IpAddress> parseAddressLiteral(std::string_view text) {
  // Strips one pair of brackets; "[]" is too short and is left alone.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const bool v6 = text.find(':') != std::string_view::npos;
  std::string endpointText = v6 ? "[" : "";
  endpointText.append(text);
  endpointText.append(v6 ? "]:1" : ":1");
  const std::optional<probe::Endpoint> endpoint = probe::parseEndpoint(endpointText);
  // The parsed family must match the guess from the colon; otherwise there is no address.
  if (!endpoint || endpoint->address.isIpv4() == v6) return std::nullopt;
  return endpoint->address;
}

std::string requestUriOf(const SipTarget& target) {
  std::string uri = target.secure ? "sips:" : "sip:";
  // Only an IPv6 literal gets brackets; a name or an IPv4 address does not.
  const bool v6 = target.address && !target.address->isIpv4();
  // Appended piece by piece: GCC 12 misreads a concatenation's copy here.
  if (v6) uri += '[';
  uri += target.host;
  if (v6) uri += ']';
  // The port is written only when the target gave one, so a default port never appears.
  if (target.port) {
    uri += ':';
    uri += std::to_string(*target.port);
  }
  return uri;
}

}  // namespace check
