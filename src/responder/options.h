#pragma once
// The command line.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "probe/ip_address.h"
#include "probe/media_format.h"
#include "responder/media_sessions.h"
#include "responder/rate_limits.h"

namespace responder {

struct ListenAddress {
  probe::IpAddress address;
  bool ipv6 = false;  // an IPv6 socket: "::" serves IPv4 peers too
};

struct Options {
  enum class Action { kServe, kHelp, kVersion };
  Action action = Action::kServe;
  // One socket each, all on the same port: a host may answer on some of its
  // addresses and leave 5060 on another to its SIP server.
  std::vector<ListenAddress> listen = {{probe::IpAddress::fromIpv4(0), false}};
  std::uint16_t port = 5060;
  std::uint32_t rate = RateLimits{}.perSourceRate;
  std::uint32_t burst = RateLimits{}.perSourceBurst;
  // Over all sources together: what a flood of forged sources can draw.
  std::uint32_t totalRate = RateLimits{}.totalRate;
  bool verbose = false;
  // "ADDR:PORT", IPv4, for the counters over HTTP; empty: none.
  std::string metrics;
  // A second address of the host, of the one --listen address's family, for
  // the NAT behaviour tests; it is served on the same ports.
  std::optional<probe::IpAddress> alternate;
  // A second port on every address served, set by --alternate-port, or to
  // kDefaultAlternatePort by --alternate alone; nullopt: none.
  std::optional<std::uint16_t> alternatePort;
  // The media echo, on every listen address: RTP's registered port.
  std::uint16_t mediaPort = probe::kDefaultMediaPort;
  std::uint32_t mediaRate = MediaLimits{}.totalRate;  // echoes a second over all sessions
};

// Beside 5060, and not 5061, which SIP over TLS takes.
inline constexpr std::uint16_t kDefaultAlternatePort = 5062;

struct ParsedOptions {
  Options options;
  std::string error;  // one line naming the argument; empty on success
};

// args without the program name. As GNU tools take them: "--name value",
// "--name=value", "-n value", "-nvalue", flags grouped ("-vh"), "--" ending
// the options; --help anywhere before "--" wins over any error. --listen may
// be given more than once.
ParsedOptions parseOptions(std::span<const char* const> args);

// The --help text.
std::string usage();

}  // namespace responder
