#pragma once
// --sip's lookups, as RFC 3263 orders them: NAPTR, then the SRV names it
// gives (or the usual ones), then every server's A and AAAA, each stage's
// queries in flight at once (c-ares) within its own deadline.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check/sip/sip_servers.h"
#include "check/sip/sip_target.h"
#include "probe/ip_address.h"

namespace check {

struct SipResolution {
  std::vector<SipServer> servers;
  // Each host's addresses, in the resolver's order; a host missing here
  // gave none, for the reason in errors.
  std::map<std::string, std::vector<probe::IpAddress>> addresses;
  std::map<std::string, std::string> errors;  // the resolver's words, by host
  // The resolver could not even start (no configuration, no server): its words.
  std::string failure;
};

// Each stage waits up to stageS (NAPTR, SRV, addresses: three at the most).
SipResolution resolveSip(const SipTarget& target, double stageS);

}  // namespace check
