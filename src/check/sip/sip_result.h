#pragma once
// What --sip measured against the provider's servers, and the pure rules
// that judge it: each server and transport's verdict, what the server saw
// of us (Via's received and rport), which headers came back other than
// sent, whether a SIP helper on the way rewrites SIP, and whether a large
// request gets through over TCP.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/sip/sip_servers.h"
#include "probe/ip_address.h"
#include "probe/sip_options_format.h"

namespace check {

enum class SipVerdict {
  kAnswered,      // a final response, whatever its status
  kSilent,        // nothing came (UDP), or no SYN-ACK (TCP)
  kRefused,       // ICMP port unreachable from the server; a TCP RST to the SYN
  kRejected,      // ICMP port unreachable from a router on the way
  kProhibited,    // ICMP administratively prohibited
  kUnreachable,   // ICMP host or network unreachable
  kReset,         // the connection was reset or closed after the request
  kTlsFailed,     // the handshake failed, or the certificate did
  kDnsFailure,    // the server's name gave no address
  kForeignReply,  // something answered that is no SIP response
  kNotProbed,     // nothing was sent: a failure of this machine, or the run's time
};

// The certificate, as the TLS library found it.
struct TlsSession {
  bool handshakeDone = false;
  std::string version, cipher;  // the library's names: "TLS1.3", "AES-256-GCM"
  std::string subject;          // the leaf certificate's distinguished name
  std::string notAfter;         // ISO 8601 in UTC, "2027-12-17T20:00:00Z"
  // The chain against the trusted CAs: the reasons it failed, if it did.
  bool signerUnknown = false;
  bool expired = false;
  bool notYetValid = false;
  bool otherwiseInvalid = false;  // a bad signature, a revoked certificate, ...
  // The leaf's names: subjectAltName DNS names and sip: URIs, and its CN.
  std::vector<std::string> dnsNames, sipUris;
  std::string commonName;
  std::string libraryError;  // the library's words when the handshake failed
};

// One exchange's raw record: what was sent where and what came back.
struct SipExchange {
  SipServer server;
  std::optional<probe::IpAddress> address;  // empty: the host gave none
  enum class Ending {
    kResponse,  // response holds the final response's bytes
    kSilent,
    kRefused,
    kRejected,
    kProhibited,
    kUnreachable,
    kReset,
    kTlsFailed,
    kNoAddress,
    kNotSent,  // a local failure, or the run's time ran out first
  };
  Ending ending = Ending::kNotSent;
  std::string detail;  // the system's, resolver's or TLS library's words
  std::optional<probe::Endpoint> local;
  probe::SipCopiedHeaders sent;
  std::string response;
  double rttMs = 0;
  int sends = 0;  // UDP: the request and its retransmissions
  std::optional<TlsSession> tls;
  // The large request over TCP, on its own connection; set for TCP only.
  std::optional<Ending> large;
};

struct SipMeasurement {
  std::string target;    // as given
  std::string domain;    // what the certificate must name
  std::string dnsError;  // "" when the target's own lookups worked
  std::vector<SipExchange> exchanges;
};

struct SipRewrite {
  std::string header, sent, seen;
  friend bool operator==(const SipRewrite&, const SipRewrite&) = default;
};

struct SipTlsResult {
  std::string version, cipher, subject, notAfter;
  bool trusted = false;
  std::string error;  // "" when trusted
};

struct SipServerResult {
  std::string host;
  std::optional<std::string> address;
  std::uint16_t port = 0;
  probe::SipTransport transport = probe::SipTransport::kUdp;
  std::optional<std::uint16_t> priority, weight;
  SipSource source = SipSource::kAddress;
  SipVerdict verdict = SipVerdict::kSilent;
  std::string detail;
  std::optional<int> status;
  std::optional<std::string> reason;
  std::optional<double> rttMs;
  std::optional<std::string> local;     // our address and port in the Via
  std::optional<std::string> received;  // what the server saw: the address
  std::optional<std::uint16_t> rport;   // and the port
  std::optional<bool> nat;              // received:rport other than our own
  std::optional<std::string> server;    // Server or User-Agent
  std::optional<std::string> allow;
  std::vector<SipRewrite> rewritten;
  std::optional<SipTlsResult> tls;
  std::optional<bool> largeAnswered;  // TCP: the large request's response came
};

struct SipResult {
  std::string target;
  std::string dnsError;
  std::vector<SipServerResult> servers;
  // A helper on the way rewrites SIP: true on a rewritten header or on a
  // received that names our own inside address though the path has a NAT.
  std::optional<bool> alg;
  std::optional<bool> nat;       // any server saw another address or port than ours
  std::optional<bool> largeTcp;  // the large request got through over TCP
};

SipResult judgeSip(const SipMeasurement& measurement);

// RFC 5922 section 7: the domain against the certificate's subjectAltName
// (sip: URIs and DNS names, whole and without wildcards), its CN only when
// it has neither.
bool certificateNames(const TlsSession& session, const std::string& domain);

// "" for a handshake done with a trusted chain that names the domain;
// otherwise the first reason: "handshake failed: ...", "untrusted issuer",
// "expired", "not yet valid", "invalid certificate", "wrong name".
std::string tlsErrorOf(const TlsSession& session, const std::string& domain);

std::string_view sipVerdictName(SipVerdict verdict);
std::string_view sipSourceName(SipSource source);

}  // namespace check
