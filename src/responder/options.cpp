#include "responder/options.h"

#include <arpa/inet.h>

#include <charconv>
#include <string_view>

namespace responder {

const char* const kUsage =
    "Usage: dorodurur-responder [OPTION]...\n"
    "Answers each \"DARED PORT CHECK\" probe datagram with \"OK <address>:<port>\",\n"
    "the source the probe came from.\n"
    "\n"
    "  --listen ADDR  local address to listen on (default 0.0.0.0; :: also serves IPv6)\n"
    "  --port N       UDP port, 0 for any free one (default 5060)\n"
    "  --rate N       replies a second to one source (default 10)\n"
    "  --burst N      replies one source may draw at once (default 20)\n"
    "  --total-rate N replies a second over all sources, and their burst (default 1000)\n"
    "  --verbose      one line on stderr for every probe\n"
    "  --help         show this text and exit\n"
    "  --version      show the version and exit\n";

namespace {

constexpr std::uint32_t kMaxRate = 1000000;

bool parseNumber(std::string_view text, std::uint32_t low, std::uint32_t high,
                 std::uint32_t& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return !text.empty() && result.ec == std::errc{} && result.ptr == end && value >= low &&
         value <= high;
}

bool parseAddress(std::string_view text, Options& options) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::string zeroTerminated(text);
  in_addr v4{};
  if (inet_pton(AF_INET, zeroTerminated.c_str(), &v4) == 1) {
    options.listen = probe::IpAddress::fromIpv4(ntohl(v4.s_addr));
    options.listenIpv6 = false;
    return true;
  }
  std::array<std::uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, zeroTerminated.c_str(), v6.data()) == 1) {
    options.listen = probe::IpAddress::fromIpv6(v6);
    options.listenIpv6 = true;
    return true;
  }
  return false;
}

std::string quoted(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '\'';
  result += text;
  result += '\'';
  return result;
}

}  // namespace

ParsedOptions parseOptions(std::span<const char* const> args) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg;
    std::string_view value;
    bool hasValue = false;
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    const bool takesValue = name == "--listen" || name == "--port" || name == "--rate" ||
                            name == "--burst" || name == "--total-rate";
    if (takesValue && !hasValue) {
      if (i + 1 == args.size()) {
        parsed.error = std::string(name) + " needs a value";
        return parsed;
      }
      value = args[++i];
    } else if (!takesValue && hasValue) {
      parsed.error = std::string(name) + " takes no value";
      return parsed;
    }

    std::uint32_t number = 0;
    if (name == "--listen") {
      if (!parseAddress(value, options)) {
        parsed.error = "--listen: " + quoted(value) + " is not an IPv4 or IPv6 address";
        return parsed;
      }
    } else if (name == "--port") {
      if (!parseNumber(value, 0, 65535, number)) {
        parsed.error = "--port: " + quoted(value) + " is not a port number from 0 to 65535";
        return parsed;
      }
      options.port = static_cast<std::uint16_t>(number);
    } else if (name == "--rate" || name == "--burst" || name == "--total-rate") {
      if (!parseNumber(value, 1, kMaxRate, number)) {
        parsed.error = std::string(name) + ": " + quoted(value) + " is not a number from 1 to " +
                       std::to_string(kMaxRate);
        return parsed;
      }
      (name == "--rate"    ? options.rate
       : name == "--burst" ? options.burst
                           : options.totalRate) = number;
    } else if (name == "--verbose") {
      options.verbose = true;
    } else if (name == "--help") {
      options.action = Options::Action::kHelp;
    } else if (name == "--version") {
      options.action = Options::Action::kVersion;
    } else {
      parsed.error = "unknown argument " + quoted(arg) + " (see --help)";
      return parsed;
    }
  }
  return parsed;
}

}  // namespace responder
