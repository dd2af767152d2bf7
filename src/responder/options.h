#pragma once
// The command line.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "probe/ip_address.h"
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
  // The media echo, on every listen address: RTP's registered port.
  std::uint16_t mediaPort = 5004;
  std::uint32_t mediaRate = MediaLimits{}.totalRate;  // echoes a second over all sessions
};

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
