// The judgment of --sip's exchanges: verdicts, what the server saw, the
// rewrites, the helper's signs, the large request, the certificate.
#include "check/sip/sip_result.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using check::SipExchange;
using check::SipVerdict;
using Ending = SipExchange::Ending;
using probe::SipTransport;

const probe::Endpoint kLocal = probe::Endpoint::ipv4(0x0A4D0002, 40000);  // 10.77.0.2
const probe::IpAddress kServer = probe::IpAddress::fromIpv4(0xC0000202);  // 192.0.2.2

// The request's address text matches kLocal, so the headers copied from it name the inside address
// that the tests compare against what the server reports.
probe::SipOptionsRequest requestFor(SipTransport transport) {
  return {transport, "sip:lab.example", "sip:dorodurur@lab.example", "10.77.0.2:40000",
          "0123456789abcdef"};
}

// The server's response: our headers as copied back, with what it saw.
std::string response(SipTransport transport, const std::string& received, int rport,
                     const std::string& status = "200 OK", const std::string& from = "") {
  // Builds a reply from our own copied headers: the six characters of ";rport" are cut from the
  // sent Via and refilled with the port and address the server claims to have seen; To gains a
  // tag, and from replaces the From header when given.
  const probe::SipCopiedHeaders sent = probe::copiedHeadersOf(requestFor(transport));
  const std::string via = sent.via.substr(0, sent.via.size() - 6);  // without ";rport"
  return "SIP/2.0 " + status + "\r\nVia: " + via + ";rport=" + std::to_string(rport) +
         ";received=" + received + "\r\nFrom: " + (from.empty() ? sent.from : from) +
         "\r\nTo: " + sent.to + ";tag=srv1\r\nCall-ID: " + sent.callId + "\r\nCSeq: " + sent.cseq +
         "\r\nServer: lab\r\nContent-Length: 0\r\n\r\n";
}

// Each exchange goes to sip1.lab.example, on port 5061 for TLS and 5060 otherwise, from kLocal
// with a 1.5 ms round trip that the verdict tests expect to be dropped when nothing answered.
SipExchange exchange(SipTransport transport, Ending ending, const std::string& bytes = "") {
  SipExchange e;
  e.server = {"sip1.lab.example",
              transport == SipTransport::kTls ? std::uint16_t{5061} : std::uint16_t{5060},
              transport,
              10,
              50,
              check::SipSource::kSrv};
  e.address = kServer;
  e.local = kLocal;
  e.sent = probe::copiedHeadersOf(requestFor(transport));
  e.ending = ending;
  e.response = bytes;
  e.rttMs = 1.5;
  return e;
}

// A session that passes every check against lab.example, matched through its SIP URI; the tests
// change one field at a time from this base.
check::TlsSession goodTls() {
  check::TlsSession tls;
  tls.handshakeDone = true;
  tls.version = "TLS1.3";
  tls.cipher = "AES-256-GCM";
  tls.subject = "CN=sip1.lab.example";
  tls.notAfter = "2027-01-01T00:00:00Z";
  tls.dnsNames = {"sip1.lab.example"};
  tls.sipUris = {"sip:lab.example"};
  return tls;
}

// The tests read result.servers by the position of each exchange passed in.
check::SipResult judge(std::vector<SipExchange> exchanges) {
  return check::judgeSip({"lab.example", "lab.example", "", std::move(exchanges)});
}

TEST(SipResult, BehindTheHelperTheServerSeesOurOwnAddress) {
  // UDP and TCP 5060 through the helper: received restored to our inside
  // address; TLS (which it cannot read): the router's outside one.
  SipExchange tls = exchange(SipTransport::kTls, Ending::kResponse,
                             response(SipTransport::kTls, "192.0.2.1", 61000));
  tls.tls = goodTls();
  const check::SipResult result = judge({exchange(SipTransport::kUdp, Ending::kResponse,
                                                  response(SipTransport::kUdp, "10.77.0.2", 40000)),
                                         exchange(SipTransport::kTcp, Ending::kResponse,
                                                  response(SipTransport::kTcp, "10.77.0.2", 40000)),
                                         tls});
  EXPECT_EQ(result.alg, true);
  EXPECT_EQ(result.nat, true);
  EXPECT_EQ(result.servers[0].verdict, SipVerdict::kAnswered);
  EXPECT_EQ(result.servers[0].nat, false);
  EXPECT_EQ(result.servers[0].received, "10.77.0.2");
  EXPECT_TRUE(result.servers[0].rewritten.empty());
  EXPECT_EQ(result.servers[2].nat, true);
  EXPECT_EQ(result.servers[2].rport, 61000);
  ASSERT_TRUE(result.servers[2].tls);
  EXPECT_TRUE(result.servers[2].tls->trusted);
  EXPECT_EQ(result.servers[2].tls->error, "");

  // UDP alone: a private address reaches no public server unless mapped.
  EXPECT_EQ(judge({exchange(SipTransport::kUdp, Ending::kResponse,
                            response(SipTransport::kUdp, "10.77.0.2", 40000))})
                .alg,
            true);
}

TEST(SipResult, WithoutTheHelperTheRoutersAddress) {
  const check::SipResult result =
      judge({exchange(SipTransport::kUdp, Ending::kResponse,
                      response(SipTransport::kUdp, "192.0.2.1", 61000)),
             exchange(SipTransport::kTcp, Ending::kResponse,
                      response(SipTransport::kTcp, "192.0.2.1", 40000, "404 Not Found"))});
  EXPECT_EQ(result.alg, false);
  EXPECT_EQ(result.nat, true);
  EXPECT_EQ(result.servers[1].verdict, SipVerdict::kAnswered);
  EXPECT_EQ(result.servers[1].status, 404);
  EXPECT_EQ(result.servers[1].reason, "Not Found");
  EXPECT_EQ(result.servers[1].server, "lab");
  EXPECT_EQ(result.servers[1].rttMs, 1.5);
  // The same address, another port: a NAT that kept the address.
  EXPECT_EQ(result.servers[1].nat, true);
}

TEST(SipResult, NoNatNoHelper) {
  SipExchange direct = exchange(SipTransport::kUdp, Ending::kResponse);
  direct.local = probe::Endpoint::ipv4(0xC6336407, 40000);  // 198.51.100.7
  direct.sent.via = "SIP/2.0/UDP 198.51.100.7:40000;branch=z9hG4bK0123456789abcdef;rport";
  direct.sent.from = "<sip:dorodurur@198.51.100.7:40000>;tag=0123456789abcdef";
  direct.response =
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 198.51.100.7:40000;branch=z9hG4bK0123456789abcdef;"
      "rport=40000\r\nFrom: " +
      direct.sent.from + "\r\nTo: " + direct.sent.to + "\r\nCall-ID: " + direct.sent.callId +
      "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  const check::SipResult result = judge({direct});
  EXPECT_EQ(result.nat, false);
  EXPECT_EQ(result.alg, false);
  EXPECT_FALSE(result.servers[0].received);
}

// Only From differs from what was sent, and that alone is reported as one rewrite of header name,
// sent value and seen value, with alg set although received shows the outside address.
TEST(SipResult, AHeaderChangedOnTheWayIsARewrite) {
  const std::string seenFrom = "<sip:dorodurur@192.0.2.1:61000>;tag=0123456789abcdef";
  const check::SipResult result =
      judge({exchange(SipTransport::kUdp, Ending::kResponse,
                      response(SipTransport::kUdp, "192.0.2.1", 61000, "200 OK", seenFrom))});
  EXPECT_EQ(result.alg, true);
  ASSERT_EQ(result.servers[0].rewritten.size(), 1u);
  EXPECT_EQ(result.servers[0].rewritten[0],
            (check::SipRewrite{"From", "<sip:dorodurur@10.77.0.2:40000>;tag=0123456789abcdef",
                               seenFrom}));
}

// Each ending that carries no SIP response maps to its own verdict, and kNoAddress also has its
// address cleared; the HTTP bytes are a reply in another protocol and yield kForeignReply.
TEST(SipResult, WhatDidNotAnswer) {
  SipExchange noAddress = exchange(SipTransport::kUdp, Ending::kNoAddress);
  noAddress.address.reset();
  noAddress.detail = "Domain name not found";
  struct Case {
    SipExchange exchange;
    SipVerdict verdict;
  } cases[] = {
      {exchange(SipTransport::kUdp, Ending::kSilent), SipVerdict::kSilent},
      {exchange(SipTransport::kTcp, Ending::kRefused), SipVerdict::kRefused},
      {exchange(SipTransport::kUdp, Ending::kRejected), SipVerdict::kRejected},
      {exchange(SipTransport::kUdp, Ending::kProhibited), SipVerdict::kProhibited},
      {exchange(SipTransport::kUdp, Ending::kUnreachable), SipVerdict::kUnreachable},
      {exchange(SipTransport::kTcp, Ending::kReset), SipVerdict::kReset},
      {exchange(SipTransport::kTls, Ending::kTlsFailed), SipVerdict::kTlsFailed},
      {noAddress, SipVerdict::kDnsFailure},
      {exchange(SipTransport::kUdp, Ending::kResponse, "HTTP/1.1 400 Bad Request\r\n\r\n"),
       SipVerdict::kForeignReply},
  };
  // No case yields a status or a round trip, since no server reported anything back.
  for (const Case& c : cases) {
    const check::SipResult result = judge({c.exchange});
    EXPECT_EQ(result.servers[0].verdict, c.verdict) << check::sipVerdictName(c.verdict);
    EXPECT_FALSE(result.servers[0].status);
    EXPECT_FALSE(result.servers[0].rttMs);
    // Nothing learned is nothing claimed.
    EXPECT_FALSE(result.alg);
    EXPECT_FALSE(result.nat);
  }
}

// A 200 answer over TLS whose certificate names only other.example still ends as kTlsFailed, yet
// the status, the handshake version and the reason "wrong name" are all kept.
TEST(SipResult, ACertificateThatFailsKeepsItsReasonAndTheResponse) {
  SipExchange tls = exchange(SipTransport::kTls, Ending::kResponse,
                             response(SipTransport::kTls, "192.0.2.1", 61000));
  tls.tls = goodTls();
  tls.tls->dnsNames = {"other.example"};
  tls.tls->sipUris.clear();
  const check::SipResult result = judge({tls});
  EXPECT_EQ(result.servers[0].verdict, SipVerdict::kTlsFailed);
  EXPECT_EQ(result.servers[0].status, 200);
  ASSERT_TRUE(result.servers[0].tls);
  EXPECT_FALSE(result.servers[0].tls->trusted);
  EXPECT_EQ(result.servers[0].tls->error, "wrong name");
  EXPECT_EQ(result.servers[0].tls->version, "TLS1.3");
}

// Expected matching against lab.example: a DNS name matches regardless of case and a trailing dot,
// a SIP URI only without a user part, no wildcard, and the common name only when the certificate
// lists neither DNS names nor SIP URIs.
TEST(SipResult, CertificateNameAndReasons) {
  struct Case {
    std::vector<std::string> dns, uris;
    std::string cn;
    bool names;
  } cases[] = {
      {{"LAB.example."}, {}, "", true},
      {{}, {"sip:lab.example"}, "", true},
      {{}, {"sip:alice@lab.example"}, "", false},
      {{"*.example"}, {}, "", false},                    // no wildcards for a SIP domain
      {{"sip1.lab.example"}, {}, "lab.example", false},  // CN only without subjectAltName
      {{}, {}, "lab.example", true},
      {{}, {}, "other.example", false},
  };
  for (const Case& c : cases) {
    check::TlsSession tls = goodTls();
    tls.dnsNames = c.dns;
    tls.sipUris = c.uris;
    tls.commonName = c.cn;
    EXPECT_EQ(check::certificateNames(tls, "lab.example"), c.names) << c.cn;
  }
  // The reported reason follows the latest problem set: expiry alone gives "expired", an unknown
  // signer on top gives "untrusted issuer", and an unfinished handshake overrides both, followed
  // by the library's own text.
  check::TlsSession tls = goodTls();
  EXPECT_EQ(check::tlsErrorOf(tls, "lab.example"), "");
  tls.expired = true;
  EXPECT_EQ(check::tlsErrorOf(tls, "lab.example"), "expired");
  tls.signerUnknown = true;
  EXPECT_EQ(check::tlsErrorOf(tls, "lab.example"), "untrusted issuer");
  tls.handshakeDone = false;
  tls.libraryError = "A TLS fatal alert has been received.";
  EXPECT_EQ(check::tlsErrorOf(tls, "lab.example"),
            "handshake failed: A TLS fatal alert has been received.");
}

// largeTcp is expected true when any exchange's large request got a response, false when the large
// ones only went silent, and left empty when none was sent or when the small request failed too.
TEST(SipResult, LargeRequestOverTcp) {
  SipExchange small = exchange(SipTransport::kTcp, Ending::kResponse,
                               response(SipTransport::kTcp, "192.0.2.1", 40000));
  SipExchange lost = small;
  lost.large = Ending::kSilent;
  SipExchange passed = small;
  passed.large = Ending::kResponse;
  SipExchange cut = small;
  cut.large = Ending::kNotSent;
  EXPECT_EQ(judge({lost}).largeTcp, false);
  EXPECT_EQ(judge({lost, passed}).largeTcp, true);
  EXPECT_FALSE(judge({cut}).largeTcp);
  // Not counted where the small one did not answer either.
  SipExchange down = exchange(SipTransport::kTcp, Ending::kSilent);
  down.large = Ending::kSilent;
  EXPECT_FALSE(judge({down}).largeTcp);
}

}  // namespace
