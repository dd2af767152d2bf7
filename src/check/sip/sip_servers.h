#pragma once
// Which servers a phone would use for a target, by RFC 3263's rules over
// the records DNS gave: NAPTR, then SRV (_sip._udp, _sip._tcp, _sips._tcp),
// then A/AAAA, with the fallbacks where a record is absent. Pure: the
// resolver's answers come in, the list of servers goes out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check/sip/sip_target.h"
#include "probe/ip_address.h"
#include "probe/sip_options_format.h"

namespace check {

// The bounds of one run: server hosts taken in order of preference, each
// over the transports it has (three at the most), and each at two
// addresses at the most (its first IPv4 and first IPv6).
inline constexpr std::size_t kMaxSipServers = 8;
inline constexpr std::uint16_t kSipPort = 5060;
inline constexpr std::uint16_t kSipsPort = 5061;

struct NaptrRecord {
  std::uint16_t order = 0;
  std::uint16_t preference = 0;
  std::string flags, service, regexp, replacement;
};

struct SrvRecord {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::string target;
};

// An SRV name to ask and the transport its servers speak.
struct SrvQuery {
  std::string name;
  probe::SipTransport transport = probe::SipTransport::kUdp;
  bool fromNaptr = false;  // a NAPTR record named it
  friend bool operator==(const SrvQuery&, const SrvQuery&) = default;
};

// How a server was found.
enum class SipSource { kAddress, kNaptr, kSrv, kFallback };

struct SipServer {
  std::string host;
  std::uint16_t port = 0;
  probe::SipTransport transport = probe::SipTransport::kUdp;
  std::optional<std::uint16_t> priority, weight;  // from SRV only
  SipSource source = SipSource::kAddress;
  friend bool operator==(const SipServer&, const SipServer&) = default;
};

// Whether the target's servers are found in DNS with NAPTR first (a domain
// without port or transport), with SRV only (a transport without port), or
// need no NAPTR or SRV at all (an address, a port given).
bool asksNaptr(const SipTarget& target);

// The SRV names to ask: from the NAPTR records that name SIP's services
// (flag "s", in order and preference), or when none does (or the target
// names its transport) the usual names of the transports the target allows.
// Empty for a target that needs no SRV.
std::vector<SrvQuery> srvQueriesOf(const SipTarget& target, const std::vector<NaptrRecord>& naptr);

// The servers from the SRV answers, by query (in the queries' order, each
// query's records by priority, then weight, the larger first); "." as a
// target means no service. Where no query gave a server, or none was
// asked, the target's host itself at the default or given port, over the
// transports it allows. At most kMaxSipServers hosts.
std::vector<SipServer> sipServersOf(const SipTarget& target, const std::vector<SrvQuery>& queries,
                                    const std::map<std::string, std::vector<SrvRecord>>& srv);

// The addresses to try for one host: its first IPv4 and first IPv6
// address, of the family asked for when one is.
std::vector<probe::IpAddress> addressesToTry(const std::vector<probe::IpAddress>& addresses,
                                             std::optional<probe::Family> family);

std::string_view transportName(probe::SipTransport transport);  // "udp", "tcp", "tls"

}  // namespace check
