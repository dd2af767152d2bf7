/*
 * Resolves a SIP target into its servers and their addresses, in up to three stages, through the
 * platform's SipLookups. A target that is already an address skips DNS entirely. Otherwise NAPTR
 * is asked only when asksNaptr allows it. The SRV names then come from srvQueriesOf over whatever
 * NAPTR gave, and addresses are asked once for each distinct server host. Queries are only asked
 * before a run() and answered during it, so each stage's containers must exist before its run().
 */
#include "check/sip/sip_dns.h"

#include <algorithm>

#include "check/sip/sip_stream.h"

namespace check {

namespace {

// The deadline is taken when the call is made, so each stage gets the full stageS from its own
// start.
SipClock::time_point after(double seconds) {
  return SipClock::now() +
         std::chrono::duration_cast<SipClock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

SipResolution resolveSip(const SipTarget& target, double stageS) {
  SipResolution resolution;
  if (target.address) {
    resolution.servers = sipServersOf(target, {}, {});
    resolution.addresses[target.host] = {*target.address};
    return resolution;
  }
  // Declared before the lookups: a query still pending when they go
  // answers into these.
  std::vector<NaptrRecord> naptr;
  std::map<std::string, std::vector<SrvRecord>> srv;
  const std::unique_ptr<SipLookups> lookups = makeSipLookups();
  if (!lookups->failure().empty()) {
    resolution.failure = lookups->failure();
    return resolution;
  }
  if (asksNaptr(target)) {
    lookups->naptr(target.host, naptr);
    lookups->run(after(stageS));
  }
  const std::vector<SrvQuery> queries = srvQueriesOf(target, naptr);
  // std::map keeps references to its values valid as later names are inserted, so each pending
  // query can hold its srv[name] vector.
  for (const SrvQuery& query : queries) lookups->srv(query.name, srv[query.name]);
  lookups->run(after(stageS));
  resolution.servers = sipServersOf(target, queries, srv);
  std::vector<std::string> hosts;
  for (const SipServer& server : resolution.servers) {
    if (std::find(hosts.begin(), hosts.end(), server.host) == hosts.end())
      hosts.push_back(server.host);
  }
  for (const std::string& host : hosts) lookups->addresses(host, resolution);
  lookups->run(after(stageS));
  return resolution;
}

}  // namespace check
