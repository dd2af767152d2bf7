// --sip against real SIP servers (kamailio) found through a real DNS server
// (dnsmasq) in the lab: every server and transport, what the server saw with
// and without the kernel's SIP helper, firewalls on TLS, a server of the SRV
// set down, 404 and 403, IPv6, the bad certificates, the lab's CA given with
// --ca-file; sipsak, a SIP tool of its own, agrees on the status and on what
// the server saw.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sip_runs.h"
#include "sip_servers.h"

namespace lab {
namespace {

using nlohmann::json;

// The entries of one host and transport.
std::vector<json> entries(const json& sip, const std::string& host, const std::string& transport) {
  std::vector<json> found;
  for (const json& server : sip["servers"]) {
    if (server["host"] == host && server["transport"] == transport) found.push_back(server);
  }
  return found;
}

std::set<std::string> findingIds(const json& report) {
  std::set<std::string> ids;
  for (const json& finding : report["findings"]) ids.insert(finding["id"].get<std::string>());
  return ids;
}

struct SipCase {
  const char* name;
  RouterSetup router;
  std::vector<std::string> args;  // after --sip, with {ca} for the lab CA's file
  int exitCode;
  std::function<void(const json& report)> expect;
};

class SipLabTest : public LabTest, public testing::WithParamInterface<SipCase> {};

TEST_P(SipLabTest, AgainstTheLabsServers) {
  const SipCase& c = GetParam();
  const Lab lab(c.router);
  const SipServers servers(lab);
  // The RTT's limits out of the way: a loaded machine's slow answer is no
  // state these cases are about.
  std::vector<std::string> args{"-W", "2", "-w", "1900,100", "-C", "2000,100", "--sip"};
  for (const std::string& arg : c.args) args.push_back(arg == "{ca}" ? servers.caFile() : arg);
  const CheckRun run = runSipCheck(lab, args, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const json& sip = run.report["sip"];
  ASSERT_TRUE(sip.is_object()) << run.report.dump(2);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.report.dump(2);
  c.expect(run.report);
}

// Every server of lab.example over every transport: NAPTR, SRV, then
// addresses; sip1 also over IPv6.
void everyServerAnswers(const json& report, const char* received, bool alg) {
  const json& sip = report["sip"];
  EXPECT_EQ(sip["servers"].size(), 12u) << sip.dump(2);
  for (const json& server : sip["servers"]) {
    EXPECT_EQ(server["verdict"], "answered") << server.dump(2);
    EXPECT_EQ(server["status"], 200) << server.dump(2);
    EXPECT_EQ(server["source"], "naptr") << server.dump(2);
    EXPECT_TRUE(server["server"].get<std::string>().starts_with("kamailio")) << server.dump(2);
  }
  const std::vector<json> udp = entries(sip, "sip1.lab.example", "udp");
  ASSERT_EQ(udp.size(), 2u);
  EXPECT_EQ(udp[0]["address"], "192.0.2.2");
  EXPECT_EQ(udp[0]["priority"], 10);
  EXPECT_EQ(udp[0]["weight"], 50);
  EXPECT_EQ(udp[1]["address"], "2001:db8::2");
  EXPECT_EQ(entries(sip, "sip3.lab.example", "tls")[0]["priority"], 30);
  // UDP and TCP to 5060 are what the helper reads; TLS it cannot.
  for (const char* transport : {"udp", "tcp"}) {
    const json v4 = entries(sip, "sip1.lab.example", transport)[0];
    EXPECT_EQ(v4["received"], received) << v4.dump(2);
    EXPECT_EQ(v4["nat"], !alg) << v4.dump(2);
  }
  const json tls = entries(sip, "sip1.lab.example", "tls")[0];
  EXPECT_EQ(tls["received"], "192.0.2.1") << tls.dump(2);
  EXPECT_EQ(tls["nat"], true);
  EXPECT_EQ(tls["tls"]["trusted"], true) << tls.dump(2);
  EXPECT_EQ(tls["tls"]["error"], nullptr);
  EXPECT_EQ(tls["tls"]["subject"], "CN=sip.lab.example");
  EXPECT_TRUE(tls["tls"]["version"] == "TLS1.3" || tls["tls"]["version"] == "TLS1.2");
  EXPECT_EQ(sip["alg"], alg) << sip.dump(2);
  EXPECT_EQ(sip["nat"], true);
  EXPECT_EQ(sip["large_tcp"], true);
  EXPECT_EQ(findingIds(report).contains("sip-alg"), alg) << report["findings"].dump(2);
}

// One host's three transports, through the fallback to its address.
void tlsFails(const json& report, const char* error) {
  const json& sip = report["sip"];
  const std::string host = sip["target"];
  const json tls = entries(sip, host, "tls").at(0);
  EXPECT_EQ(tls["verdict"], "tls-failed") << tls.dump(2);
  EXPECT_EQ(tls["tls"]["trusted"], false);
  EXPECT_EQ(tls["tls"]["error"], error) << tls.dump(2);
  // The handshake was done and the request answered: TLS reached the server.
  EXPECT_EQ(tls["status"], 200) << tls.dump(2);
  EXPECT_NE(tls["tls"]["version"], nullptr);
  EXPECT_EQ(entries(sip, host, "udp").at(0)["verdict"], "answered");
  EXPECT_TRUE(findingIds(report).contains("sip-tls-certificate")) << report["findings"].dump(2);
}

INSTANTIATE_TEST_SUITE_P(
    Lab, SipLabTest,
    testing::Values(
        SipCase{"EveryServerWithoutHelper",
                {},
                {"lab.example", "--ca-file", "{ca}"},
                0,
                [](const json& r) { everyServerAnswers(r, "192.0.2.1", false); }},
        // The helper rewrites the Via on the way out and restores it on the
        // way back, received included: the server seems to have seen our
        // own private address.
        SipCase{"EveryServerBehindTheHelper",
                {.sipHelper = true},
                {"lab.example", "--ca-file", "{ca}"},
                1,
                [](const json& r) { everyServerAnswers(r, "10.77.0.2", true); }},
        SipCase{
            "TlsDropped",
            {.tcp5061 = Tcp5061::kDrop},
            {"lab.example", "--ca-file", "{ca}"},
            2,
            [](const json& r) {
              for (const json& server : r["sip"]["servers"]) {
                EXPECT_EQ(server["verdict"], server["transport"] == "tls" ? "silent" : "answered")
                    << server.dump(2);
              }
              EXPECT_TRUE(findingIds(r).contains("sip-tls-blocked"));
            }},
        SipCase{"TlsReset",
                {.tcp5061 = Tcp5061::kReset},
                {"lab.example", "--ca-file", "{ca}"},
                2,
                [](const json& r) {
                  for (const json& server : entries(r["sip"], "sip2.lab.example", "tls")) {
                    EXPECT_EQ(server["verdict"], "refused") << server.dump(2);
                  }
                  EXPECT_TRUE(findingIds(r).contains("sip-tls-blocked"));
                }},
        SipCase{"FirstServerOfTheSrvSetDown",
                {},
                {"failover.lab.example", "--ca-file", "{ca}", "-4"},
                2,
                [](const json& r) {
                  const json& sip = r["sip"];
                  for (const char* transport : {"udp", "tcp"}) {
                    const json dead = entries(sip, "dead.lab.example", transport).at(0);
                    EXPECT_EQ(dead["priority"], 10);
                    EXPECT_EQ(dead["verdict"], "refused") << dead.dump(2);
                    const json next = entries(sip, "sip1.lab.example", transport).at(0);
                    EXPECT_EQ(next["priority"], 20);
                    EXPECT_EQ(next["verdict"], "answered") << next.dump(2);
                  }
                  EXPECT_TRUE(findingIds(r).contains("sip-server-down"));
                }},
        SipCase{"NotFoundIsStillAnswered",
                {},
                {"sip:notfound.lab.example;transport=udp"},
                0,
                [](const json& r) {
                  const json& server = r["sip"]["servers"].at(0);
                  EXPECT_EQ(server["source"], "fallback");
                  EXPECT_EQ(server["verdict"], "answered") << server.dump(2);
                  EXPECT_EQ(server["status"], 404);
                  EXPECT_EQ(server["reason"], "Not Found");
                  EXPECT_TRUE(findingIds(r).contains("sip-status"));
                }},
        SipCase{"ForbiddenIsStillAnswered",
                {},
                {"sip:forbidden.lab.example:5060;transport=tcp"},
                0,
                [](const json& r) {
                  const json& server = r["sip"]["servers"].at(0);
                  EXPECT_EQ(server["source"], "address");
                  EXPECT_EQ(server["status"], 403) << server.dump(2);
                }},
        SipCase{"Ipv6",
                {},
                {"lab.example", "--ca-file", "{ca}", "-6"},
                2,
                [](const json& r) {
                  const json& sip = r["sip"];
                  for (const char* transport : {"udp", "tcp", "tls"}) {
                    const json server = entries(sip, "sip1.lab.example", transport).at(0);
                    EXPECT_EQ(server["address"], "2001:db8::2");
                    EXPECT_EQ(server["verdict"], "answered") << server.dump(2);
                    EXPECT_EQ(server["received"], "2001:db8::1") << server.dump(2);
                    // sip2 and sip3 have no IPv6 address.
                    EXPECT_EQ(entries(sip, "sip2.lab.example", transport).at(0)["verdict"],
                              "dns-failure");
                  }
                }},
        SipCase{"WrongName",
                {},
                {"wrongname.lab.example", "--ca-file", "{ca}"},
                2,
                [](const json& r) { tlsFails(r, "wrong name"); }},
        SipCase{"Expired",
                {},
                {"expired.lab.example", "--ca-file", "{ca}"},
                2,
                [](const json& r) { tlsFails(r, "expired"); }},
        SipCase{"UnknownCa",
                {},
                {"unknownca.lab.example", "--ca-file", "{ca}"},
                2,
                [](const json& r) { tlsFails(r, "untrusted issuer"); }},
        // The lab's CA is not the system's.
        SipCase{"CaNotGiven",
                {},
                {"sips:lab.example", "-4"},
                2,
                [](const json& r) {
                  for (const json& server : r["sip"]["servers"]) {
                    EXPECT_EQ(server["transport"], "tls");
                    EXPECT_EQ(server["tls"]["error"], "untrusted issuer") << server.dump(2);
                  }
                }},
        SipCase{"NameThatDoesNotExist",
                {},
                {"nxdomain.lab.example"},
                2,
                [](const json& r) {
                  EXPECT_NE(r["sip"]["dns_error"], nullptr);
                  for (const json& server : r["sip"]["servers"]) {
                    EXPECT_EQ(server["verdict"], "dns-failure") << server.dump(2);
                    EXPECT_EQ(server["address"], nullptr);
                  }
                  EXPECT_TRUE(findingIds(r).contains("sip-dns-failure"));
                }},
        SipCase{"DiagnoseWithoutResponder",
                {},
                {"lab.example", "--ca-file", "{ca}", "--diagnose", "-4"},
                0,
                [](const json& r) {
                  EXPECT_EQ(r["target"], nullptr);
                  EXPECT_EQ(r["probes"].size(), 0u);
                  EXPECT_EQ(r["not_run"].size(), 7u) << r.dump(2);
                  EXPECT_TRUE(findingIds(r).contains("not-run"));
                  EXPECT_EQ(r["sip"]["servers"].size(), 9u);
                }}),
    [](const testing::TestParamInfo<SipCase>& info) { return std::string(info.param.name); });

// sipsak sends its own OPTIONS from the same namespace: the same status, and
// the same received and rport as ours (the NAT keeps the source port).
class SipsakLabTest : public LabTest, public testing::WithParamInterface<bool> {};

TEST_P(SipsakLabTest, AgreesOnStatusAndWhatTheServerSaw) {
  const bool helper = GetParam();
  const Lab lab({.sipHelper = helper});
  const SipServers servers(lab);
  for (const bool tcp : {false, true}) {
    const SipsakAnswer sipsak = runSipsak(lab, "sip:192.0.2.2", tcp);
    const CheckRun run = runSipCheck(
        lab, {"-W", "2", "--sip", std::string("sip:192.0.2.2;transport=") + (tcp ? "tcp" : "udp")});
    ASSERT_FALSE(run.report.is_discarded()) << run.err;
    const json& ours = run.report["sip"]["servers"].at(0);
    EXPECT_EQ(ours["status"], sipsak.status) << sipsak.out << ours.dump(2);
    EXPECT_EQ(ours["received"], sipsak.received) << sipsak.out << ours.dump(2);
    EXPECT_EQ(ours["received"], helper ? "10.77.0.2" : "192.0.2.1");
    // Each says the port it sent from came back as rport.
    EXPECT_EQ(sipsak.rport, sipsak.local) << sipsak.out;
    EXPECT_EQ(ours["local"].get<std::string>(),
              "10.77.0.2:" + std::to_string(ours["rport"].get<int>()));
    std::cout << "lab " << (helper ? "helper" : "no helper") << (tcp ? " tcp" : " udp")
              << ": dorodurur-check status " << ours["status"] << " received " << ours["received"]
              << " rport " << ours["rport"] << "; sipsak status " << sipsak.status << " received "
              << sipsak.received << " rport " << sipsak.rport << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Lab, SipsakLabTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "HelperOn" : "HelperOff");
                         });

}  // namespace
}  // namespace lab
