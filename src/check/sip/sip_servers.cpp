/*
 * Turns a parsed SIP target and the resolver's answers into the ordered list of servers to probe.
 * asksNaptr tells whether NAPTR records apply. srvQueriesOf turns the usable NAPTR records, or
 * else the usual _sip/_sips names of the allowed transports, into SRV queries. sipServersOf looks
 * those names up in the SRV answers, sorts and dedupes the records within caps, and falls back to
 * the target's own host and port when nothing comes of them. The output of one step is the input
 * of the next, and addressesToTry then picks at most one IPv4 and one IPv6 address for each host.
 */
#include "check/sip/sip_servers.h"

#include <algorithm>

namespace check {

namespace {

using probe::SipTransport;

std::string lowered(std::string text) {
  // ASCII-only lowering, the same under any locale.
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::string withoutDot(std::string name) {
  // Drops one trailing dot, so an absolute name and the same name without the dot compare equal
  // when deduping.
  if (!name.empty() && name.back() == '.') name.pop_back();
  return lowered(name);
}

// The transports the target allows, in RFC 3263's order of preference when
// the client supports them all: TLS, TCP, UDP.
std::vector<SipTransport> transportsOf(const SipTarget& target) {
  // A named transport wins over secure; parseSipTarget already turns a sips transport into kTls,
  // so a secure target still yields TLS only.
  if (target.transport) return {*target.transport};
  if (target.secure) return {SipTransport::kTls};
  return {SipTransport::kTls, SipTransport::kTcp, SipTransport::kUdp};
}

std::optional<SipTransport> naptrTransport(const std::string& service) {
  const std::string name = lowered(service);
  // Matching ignores case; any other service yields nullopt, and its record is skipped.
  if (name == "sips+d2t") return SipTransport::kTls;
  if (name == "sip+d2t") return SipTransport::kTcp;
  if (name == "sip+d2u") return SipTransport::kUdp;
  return std::nullopt;
}

std::string srvName(SipTransport transport, const std::string& domain) {
  switch (transport) {
    case SipTransport::kTls:
      return "_sips._tcp." + domain;
    case SipTransport::kTcp:
      return "_sip._tcp." + domain;
    case SipTransport::kUdp:
      // UDP shares the return below with any value outside the enum.
      break;
  }
  return "_sip._udp." + domain;
}

std::uint16_t defaultPort(SipTransport transport) {
  // TLS gets 5061; TCP and UDP get 5060.
  return transport == SipTransport::kTls ? kSipsPort : kSipPort;
}

}  // namespace

bool asksNaptr(const SipTarget& target) {
  // Only a bare domain qualifies: no address literal, no port and no transport.
  return !target.address && !target.port && !target.transport;
}

std::vector<SrvQuery> srvQueriesOf(const SipTarget& target, const std::vector<NaptrRecord>& naptr) {
  // An address or a given port needs no SRV; sipServersOf then goes straight to the host at its
  // port.
  if (target.address || target.port) return {};
  const std::vector<SipTransport> allowed = transportsOf(target);
  std::vector<const NaptrRecord*> usable;
  // With a named transport, NAPTR is ignored and usable stays empty, so only that transport's
  // usual SRV name is asked.
  if (asksNaptr(target)) {
    for (const NaptrRecord& record : naptr) {
      const std::optional<SipTransport> transport = naptrTransport(record.service);
      // Kept only when the flag is "s", the service maps to a SIP transport, the replacement is
      // non-empty and the target allows the transport (a sips target allows TLS only).
      if (lowered(record.flags) != "s" || !transport || record.replacement.empty() ||
          std::find(allowed.begin(), allowed.end(), *transport) == allowed.end()) {
        continue;
      }
      usable.push_back(&record);
    }
  }
  // Order first, then preference, both ascending; stable, so ties keep DNS order. For example,
  // (10,50,TLS), (10,20,TCP), (5,90,UDP) become UDP, TCP, TLS.
  std::stable_sort(usable.begin(), usable.end(), [](const NaptrRecord* a, const NaptrRecord* b) {
    return a->order != b->order ? a->order < b->order : a->preference < b->preference;
  });
  std::vector<SrvQuery> queries;
  for (const NaptrRecord* record : usable) {
    // The dereference holds because the filter above kept only records with a SIP service.
    const SrvQuery query{withoutDot(record->replacement), *naptrTransport(record->service), true};
    // A repeated name and transport keeps only its first, best-ranked position.
    if (std::find(queries.begin(), queries.end(), query) == queries.end()) queries.push_back(query);
  }
  // With no usable NAPTR, a plain domain asks three names, in TLS, TCP, UDP order, and a sips
  // target asks only _sips._tcp.
  if (!queries.empty()) return queries;
  for (SipTransport transport : allowed)
    queries.push_back({srvName(transport, target.host), transport});
  return queries;
}

std::vector<SipServer> sipServersOf(const SipTarget& target, const std::vector<SrvQuery>& queries,
                                    const std::map<std::string, std::vector<SrvRecord>>& srv) {
  std::vector<SipServer> servers;
  std::vector<std::string> hosts;
  // hosts counts the distinct names kept. It is checked against kMaxSipServers, while servers is
  // capped at three times that.
  const auto add = [&servers, &hosts](const SipServer& server) {
    // Only an exact host, port and transport repeat is dropped; the same host and port over
    // another transport counts as a new server.
    const bool known = std::any_of(servers.begin(), servers.end(), [&](const SipServer& other) {
      return other.host == server.host && other.port == server.port &&
             other.transport == server.transport;
    });
    const bool newHost = std::find(hosts.begin(), hosts.end(), server.host) == hosts.end();
    // At most 8 servers, and at most three exchanges a server on average:
    // an SRV set that lists one host at many ports asks no more than that.
    if (known || (newHost && hosts.size() == kMaxSipServers) ||
        servers.size() == 3 * kMaxSipServers) {
      // Rejects a duplicate, a ninth new host, or any server once 24 are kept; a known host can
      // still add ports until the 24 cap.
      return;
    }
    // A host counts only once a server of it is actually kept.
    if (newHost) hosts.push_back(server.host);
    servers.push_back(server);
  };
  for (const SrvQuery& query : queries) {
    // A name the resolver gave no answer for contributes nothing.
    const auto found = srv.find(query.name);
    if (found == srv.end()) continue;
    // Copied, so sorting leaves the caller's map alone.
    std::vector<SrvRecord> records = found->second;
    std::stable_sort(records.begin(), records.end(), [](const SrvRecord& a, const SrvRecord& b) {
      // Priority ascending, then the larger weight first, with no random weighted pick. For
      // example, (10,5), (10,60), (0,1) become (0,1), (10,60), (10,5).
      return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
    for (const SrvRecord& record : records) {
      const std::string host = withoutDot(record.target);
      // withoutDot turns a "." target into "", and a zero port is skipped as well.
      if (host.empty() || record.port == 0) continue;  // "." : no such service here
      add({host, record.port, query.transport, record.priority, record.weight,
           query.fromNaptr ? SipSource::kNaptr : SipSource::kSrv});
    }
  }
  // Any server from SRV means the host fallback below is skipped.
  if (!servers.empty()) return servers;
  // kAddress when the target itself gave an address or port; kFallback when SRV was asked but gave
  // nothing.
  const SipSource source =
      target.address || target.port ? SipSource::kAddress : SipSource::kFallback;
  std::vector<SipTransport> transports = transportsOf(target);
  // A port given without a transport: SIP's UDP and TCP there (sips: TLS).
  if (target.port && !target.transport && !target.secure) {
    // TLS is left out here, and TCP comes before UDP.
    transports = {SipTransport::kTcp, SipTransport::kUdp};
  }
  for (SipTransport transport : transports) {
    // A given port applies to every transport; otherwise each transport takes its default, for
    // example TLS 5061, TCP 5060, UDP 5060. Priority and weight stay empty outside SRV.
    add({target.host, target.port.value_or(defaultPort(transport)), transport, std::nullopt,
         std::nullopt, source});
  }
  return servers;
}

std::vector<probe::IpAddress> addressesToTry(const std::vector<probe::IpAddress>& addresses,
                                             std::optional<probe::Family> family) {
  std::vector<probe::IpAddress> chosen;
  // IPv4 first, then IPv6, so the result has at most two addresses, in that order.
  for (const bool v4 : {true, false}) {
    // With a family asked for, the other family is skipped.
    if (family && (*family == probe::Family::kIpv4) != v4) continue;
    // The first address of the family, in the resolver's order.
    const auto first = std::find_if(addresses.begin(), addresses.end(),
                                    [v4](const probe::IpAddress& a) { return a.isIpv4() == v4; });
    if (first != addresses.end()) chosen.push_back(*first);
  }
  return chosen;
}

std::string_view transportName(probe::SipTransport transport) {
  switch (transport) {
    case SipTransport::kUdp:
      return "udp";
    case SipTransport::kTcp:
      return "tcp";
    case SipTransport::kTls:
      return "tls";
  }
  // Reached only for a value outside the enum.
  return "udp";
}

}  // namespace check
