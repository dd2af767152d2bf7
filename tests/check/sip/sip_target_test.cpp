// --sip's target as a phone takes it, and RFC 3263's choice of servers over
// the records DNS gave.
#include "check/sip/sip_target.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check/sip/sip_servers.h"

namespace {

using check::SipServer;
using check::SipSource;
using check::SipTarget;
using check::SrvQuery;
using check::SrvRecord;
using probe::SipTransport;

// Each case parses a written target and checks every field parseSipTarget fills. The host comes
// back lowercased, with any trailing dot dropped. A port is set only where one is written, and
// secure is set only by the sips: scheme. A transport is set only by a transport parameter, and
// address only when the host is a literal IPv4 or IPv6 address, bracketed or not.
TEST(SipTarget, Forms) {
  // In the order a target is written, not the one that packs best.
  struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding)
    const char* text;
    std::string host;
    std::optional<std::uint16_t> port;
    bool secure;
    // The transport as the parser settles it: under sips: a tcp parameter comes back as kTls, not
    // kTcp.
    std::optional<SipTransport> transport;
    // Compared only with whether the parsed target's address is set, not with the address itself.
    bool address;
  } cases[] = {
      {"Provider.Example", "provider.example", {}, false, {}, false},
      {"provider.example.", "provider.example", {}, false, {}, false},
      {"sip.provider.example:5080", "sip.provider.example", 5080, false, {}, false},
      {"192.0.2.2", "192.0.2.2", {}, false, {}, true},
      {"192.0.2.2:5070", "192.0.2.2", 5070, false, {}, true},
      {"[2001:DB8::2]:5061", "2001:db8::2", 5061, false, {}, true},
      {"2001:db8::2", "2001:db8::2", {}, false, {}, true},
      {"sip:provider.example;transport=TCP",
       "provider.example",
       {},
       false,
       SipTransport::kTcp,
       false},
      {"SIP:alice@provider.example:5060;lr;transport=udp", "provider.example", 5060, false,
       SipTransport::kUdp, false},
      {"sips:provider.example", "provider.example", {}, true, {}, false},
      {"sips:provider.example;transport=tcp",
       "provider.example",
       {},
       true,
       SipTransport::kTls,
       false},
      {"sip:[2001:db8::2]", "2001:db8::2", {}, false, {}, true},
  };
  for (const Case& c : cases) {
    const std::optional<SipTarget> target = check::parseSipTarget(c.text);
    // ASSERT rather than EXPECT: the checks below dereference the optional, so an unparsed case
    // has to end the test first.
    ASSERT_TRUE(target) << c.text;
    EXPECT_EQ(target->host, c.host) << c.text;
    EXPECT_EQ(target->port, c.port) << c.text;
    EXPECT_EQ(target->secure, c.secure) << c.text;
    EXPECT_EQ(target->transport, c.transport) << c.text;
    EXPECT_EQ(target->address.has_value(), c.address) << c.text;
  }
  // Each must be rejected: empty text, a scheme with no host, an empty or hyphen-led label, an
  // empty, zero, too large or non-numeric port, an unknown transport, udp under sips:, URI
  // headers, a bracketed IPv4, an unclosed bracket, and an underscore or space in a label.
  for (const char* bad : {"", "sip:", "provider..example", "-provider.example",
                          "provider.example:", "provider.example:0", "provider.example:65536",
                          "provider.example:50a", "sip:provider.example;transport=sctp",
                          "sips:provider.example;transport=udp", "sip:provider.example?subject=x",
                          "[192.0.2.2]", "[2001:db8::2", "under_score.example", "a b.example"}) {
    EXPECT_FALSE(check::parseSipTarget(bad)) << bad;
  }
  // requestUriOf writes the target back from its parsed fields. An IPv6 host goes back in brackets
  // with its port, and a host written in capitals comes out lowercased, with sips: kept.
  EXPECT_EQ(check::requestUriOf(*check::parseSipTarget("[2001:db8::2]:5070")),
            "sip:[2001:db8::2]:5070");
  EXPECT_EQ(check::requestUriOf(*check::parseSipTarget("sips:Provider.Example")),
            "sips:provider.example");
}

// Builds a NaptrRecord in the field order order, preference, flags, service, an empty fifth field,
// then replacement; flags default to "s" for the records that name a SRV service.
check::NaptrRecord naptr(std::uint16_t order, std::uint16_t preference, const char* service,
                         const char* replacement, const char* flags = "s") {
  return {order, preference, flags, service, "", replacement};
}

// The expected queries run by order, then by preference: order 10 with preference 10 (SIPS+D2T),
// then order 10 with preference 20 (SIP+D2T), then order 20 (SIP+D2U). The ENUM and SCTP records
// at order 5 are dropped despite coming first, and the order 30 duplicate adds no second UDP
// query. A replacement's trailing dot is removed.
TEST(SipServers, NaptrChoosesTheSrvNames) {
  const SipTarget domain = *check::parseSipTarget("provider.example");
  const std::vector<check::NaptrRecord> records{
      naptr(20, 10, "SIP+D2U", "_sip._udp.provider.example."),
      naptr(10, 20, "SIP+D2T", "_sip._tcp.provider.example"),
      naptr(10, 10, "SIPS+D2T", "_sips._tcp.provider.example"),
      naptr(5, 10, "E2U+sip", "!^.*$!sip:x@y!", "u"),          // ENUM, not a server
      naptr(5, 10, "SIP+D2S", "_sip._sctp.provider.example"),  // a transport we lack
      naptr(30, 10, "SIP+D2U", "_sip._udp.provider.example"),  // the same again
  };
  // The third field true marks a query as taken from NAPTR; sipServersOf later reports the servers
  // of such queries as SipSource::kNaptr.
  EXPECT_EQ(check::srvQueriesOf(domain, records),
            (std::vector<SrvQuery>{{"_sips._tcp.provider.example", SipTransport::kTls, true},
                                   {"_sip._tcp.provider.example", SipTransport::kTcp, true},
                                   {"_sip._udp.provider.example", SipTransport::kUdp, true}}));
  // sips: only the secure service.
  EXPECT_EQ(check::srvQueriesOf(*check::parseSipTarget("sips:provider.example"), records),
            (std::vector<SrvQuery>{{"_sips._tcp.provider.example", SipTransport::kTls, true}}));
}

TEST(SipServers, WithoutNaptrEveryTransportsSrvName) {
  const std::vector<SrvQuery> all{{"_sips._tcp.provider.example", SipTransport::kTls},
                                  {"_sip._tcp.provider.example", SipTransport::kTcp},
                                  {"_sip._udp.provider.example", SipTransport::kUdp}};
  // With no usable NAPTR, the three SRV names come in the order TLS, TCP, UDP, with the third
  // field left at its default.
  EXPECT_EQ(check::srvQueriesOf(*check::parseSipTarget("provider.example"), {}), all);
  // Only records of other services are as good as none.
  EXPECT_EQ(check::srvQueriesOf(*check::parseSipTarget("provider.example"),
                                {naptr(1, 1, "E2U+sip", "x", "u")}),
            all);
  // A transport named: its SRV name alone, NAPTR not asked.
  const SipTarget tcp = *check::parseSipTarget("sip:provider.example;transport=tcp");
  EXPECT_FALSE(check::asksNaptr(tcp));
  // The NAPTR record passed in is ignored: the one query is built from the target's own domain and
  // named transport.
  EXPECT_EQ(check::srvQueriesOf(tcp, {naptr(1, 1, "SIP+D2U", "_sip._udp.other.example")}),
            (std::vector<SrvQuery>{{"_sip._tcp.provider.example", SipTransport::kTcp}}));
  // A port or an address: no SRV.
  EXPECT_TRUE(check::srvQueriesOf(*check::parseSipTarget("provider.example:5060"), {}).empty());
  EXPECT_TRUE(check::srvQueriesOf(*check::parseSipTarget("192.0.2.2"), {}).empty());
}

// Servers follow the order of the queries, so the TCP query's host comes first. Within one query
// they are sorted by ascending priority, and here, at equal priority, the weight 90 record comes
// before the weight 10 one. Hosts lose their trailing dot and are lowercased, and one host under
// two transports gives two servers.
TEST(SipServers, SrvRecordsInOrderOfPreference) {
  const SipTarget domain = *check::parseSipTarget("provider.example");
  const std::vector<SrvQuery> queries{{"_sip._tcp.provider.example", SipTransport::kTcp, true},
                                      {"_sip._udp.provider.example", SipTransport::kUdp, true}};
  const std::map<std::string, std::vector<SrvRecord>> srv{
      {"_sip._udp.provider.example",
       {{20, 0, 5060, "backup.provider.example."},
        {10, 10, 5060, "sip2.provider.example."},
        {10, 90, 5060, "sip1.provider.example."}}},
      {"_sip._tcp.provider.example", {{10, 0, 5060, "SIP1.provider.example"}}},
  };
  const std::vector<SipServer> servers = check::sipServersOf(domain, queries, srv);
  // One TCP server and three UDP servers.
  ASSERT_EQ(servers.size(), 4u);
  // SrvRecord is read as priority, weight, port, target: the TCP record {10, 0, 5060, ...} gives
  // priority 10 and weight 0.
  EXPECT_EQ(servers[0], (SipServer{"sip1.provider.example", 5060, SipTransport::kTcp, 10, 0,
                                   SipSource::kNaptr}));
  EXPECT_EQ(servers[1].host, "sip1.provider.example");
  EXPECT_EQ(servers[1].weight, 90);
  EXPECT_EQ(servers[2].host, "sip2.provider.example");
  EXPECT_EQ(servers[3].host, "backup.provider.example");
  EXPECT_EQ(servers[3].priority, 20);
}

// A "." target under one SRV name yields no server there. So both maps fall back to the domain
// itself, once per query, at 5061 for TLS and 5060 for TCP and UDP, with no priority or weight.
TEST(SipServers, FallbacksWhereRecordsAreAbsent) {
  const SipTarget domain = *check::parseSipTarget("provider.example");
  const std::vector<SrvQuery> queries = check::srvQueriesOf(domain, {});
  // No SRV at all, or only "." (no service): the domain's own address at
  // each transport's default port.
  for (const auto& srv : {std::map<std::string, std::vector<SrvRecord>>{},
                          std::map<std::string, std::vector<SrvRecord>>{
                              {"_sip._udp.provider.example", {{0, 0, 0, "."}}}}}) {
    const std::vector<SipServer> servers = check::sipServersOf(domain, queries, srv);
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(
        servers[0],
        (SipServer{"provider.example", 5061, SipTransport::kTls, {}, {}, SipSource::kFallback}));
    EXPECT_EQ(servers[1].transport, SipTransport::kTcp);
    EXPECT_EQ(servers[1].port, 5060);
    EXPECT_EQ(servers[2].transport, SipTransport::kUdp);
  }
  // A port given: UDP and TCP there; sips: TLS.
  const std::vector<SipServer> ported =
      check::sipServersOf(*check::parseSipTarget("192.0.2.2:5070"), {}, {});
  ASSERT_EQ(ported.size(), 2u);
  EXPECT_EQ(ported[0],
            (SipServer{"192.0.2.2", 5070, SipTransport::kTcp, {}, {}, SipSource::kAddress}));
  EXPECT_EQ(ported[1].transport, SipTransport::kUdp);
  const std::vector<SipServer> secure =
      check::sipServersOf(*check::parseSipTarget("sips:192.0.2.2"), {}, {});
  ASSERT_EQ(secure.size(), 1u);
  EXPECT_EQ(secure[0].port, 5061);
}

// Twenty UDP records with priorities 0 to 19 are cut to kMaxSipServers, and the last one kept is
// sip7, the eighth by priority, so the cap keeps the lowest priorities and is eight.
TEST(SipServers, Bounded) {
  const SipTarget domain = *check::parseSipTarget("sip:provider.example;transport=udp");
  std::vector<SrvRecord> many;
  many.reserve(20);
  for (int i = 0; i < 20; ++i) {
    many.push_back(
        {static_cast<std::uint16_t>(i), 0, 5060, "sip" + std::to_string(i) + ".provider.example"});
  }
  // The udp transport parameter leaves a single query, so all twenty records fall under one SRV
  // name.
  const auto servers = check::sipServersOf(domain, check::srvQueriesOf(domain, {}),
                                           {{"_sip._udp.provider.example", many}});
  ASSERT_EQ(servers.size(), check::kMaxSipServers);
  EXPECT_EQ(servers.back().host, "sip7.provider.example");
  // Three hosts over three transports are nine servers.
  const SipTarget every = *check::parseSipTarget("provider.example");
  std::map<std::string, std::vector<SrvRecord>> three;
  for (const SrvQuery& query : check::srvQueriesOf(every, {})) {
    three[query.name] = {
        {10, 0, 5060, "a.example"}, {20, 0, 5060, "b.example"}, {30, 0, 5060, "c.example"}};
  }
  // Nine passes although the cap is eight, so the bound applies to each SRV name's records, not to
  // the whole list.
  EXPECT_EQ(check::sipServersOf(every, check::srvQueriesOf(every, {}), three).size(), 9u);

  const probe::IpAddress v4a = probe::IpAddress::fromIpv4(0xC0000202);
  const probe::IpAddress v4b = probe::IpAddress::fromIpv4(0xC0000203);
  const probe::IpAddress v6 =
      probe::IpAddress::fromIpv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
  // From two IPv4 addresses and one IPv6, with no family asked, one address of each family is
  // kept: the first IPv4, ahead of the IPv6 even though the IPv6 came first, and the second IPv4
  // is dropped.
  EXPECT_EQ(check::addressesToTry({v6, v4a, v4b}, std::nullopt),
            (std::vector<probe::IpAddress>{v4a, v6}));
  // With IPv6 asked for, only the IPv6 address remains.
  EXPECT_EQ(check::addressesToTry({v6, v4a, v4b}, probe::Family::kIpv6),
            (std::vector<probe::IpAddress>{v6}));
}

}  // namespace
