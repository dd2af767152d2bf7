/*
 * Turns a SIP probe result into findings with advice, and into a state for the run. addSipFindings
 * goes from whole-target failures (no server from DNS, nothing answering), through silence on one
 * transport or one host while others answer, to per-server signs (an untrusted certificate, a
 * reset, a non-SIP reply, a status of 300 or more), and then to the run-wide ALG, NAT and
 * large-TCP flags. sipStateOf looks only at each probed server's verdict and RTT.
 */
#include "check/sip/sip_findings.h"

#include <algorithm>
#include <string>

namespace check {

namespace {

using probe::SipTransport;

// Gives "host (address) over <transport> port <port>"; the address part is left out when the
// address is unknown.
std::string where(const SipServerResult& server) {
  return server.host + (server.address ? " (" + *server.address + ")" : "") + " over " +
         std::string(transportName(server.transport)) + " port " + std::to_string(server.port);
}

// A server counts as answered when any status came back, so a 404 counts as well as a 200.
bool answered(const SipServerResult& server) { return server.status.has_value(); }

// The return after the switch covers values outside the enum.
const char* upper(SipTransport transport) {
  switch (transport) {
    case SipTransport::kUdp:
      return "UDP";
    case SipTransport::kTcp:
      return "TCP";
    case SipTransport::kTls:
      return "TLS";
  }
  return "UDP";
}

// The TLS case breaks out to the text after the switch, which also serves any value the switch
// does not name.
std::string blockedAdvice(SipTransport transport) {
  switch (transport) {
    case SipTransport::kUdp:
      return "a firewall on the way stops SIP over UDP to the provider: let UDP to its port "
             "(5060) out and its answers back in, or set the phones to TCP or TLS, which get "
             "through here";
    case SipTransport::kTcp:
      return "a firewall on the way stops SIP over TCP: let TCP to the provider's port (5060) "
             "out, or keep the phones on a transport that gets through";
    case SipTransport::kTls:
      break;
  }
  return "a firewall on the way stops TCP to the provider's TLS port (5061): let it out, or "
         "keep the phones on a transport that gets through (TLS keeps SIP helpers out)";
}

// The error strings are matched exactly. Anything else is treated as a handshake that never
// completed.
std::string certificateAdvice(const std::string& error, const std::string& domain) {
  if (error == "untrusted issuer") {
    return "phones that check certificates refuse this server: its CA is not among the trusted "
           "ones; install the provider's CA on the phones (try it here with --ca-file), or ask "
           "the provider for a certificate from a public CA";
  }
  if (error == "wrong name") {
    return "the certificate does not name the SIP domain " + domain +
           " in its subjectAltName (RFC 5922): phones that check refuse it; ask the provider "
           "for one that does";
  }
  if (error == "expired" || error == "not yet valid") {
    return "phones refuse a certificate outside its validity: the provider must renew it (or "
           "this machine's clock is wrong)";
  }
  return "TLS 1.2 or 1.3 could not be set up with this server: it, or something on the way, "
         "refuses the handshake";
}

}  // namespace

void addSipFindings(const Report& report, std::vector<Finding>& findings) {
  if (!report.sip) return;
  const SipResult& sip = *report.sip;
  if (!sip.dnsError.empty()) {
    findings.push_back({"sip-dns-failure", Severity::kCritical,
                        "the SIP target " + sip.target + " gave no server: " + sip.dnsError,
                        "check the domain's spelling and that this network's DNS resolver answers; "
                        "phones find the provider by the same NAPTR, SRV and A/AAAA lookups"});
  }
  const bool any = std::any_of(sip.servers.begin(), sip.servers.end(), answered);
  // Only when DNS gave servers. A DNS failure already has its own critical finding.
  if (!any && sip.dnsError.empty() && !sip.servers.empty()) {
    findings.push_back({"sip-unreachable", Severity::kCritical,
                        "no SIP server of " + sip.target + " answered over any transport",
                        "let SIP out (UDP and TCP 5060, TCP 5061) in the firewall, and check the "
                        "provider's status"});
  }
  // Servers whose lookup failed or that were not probed do not count. how is the verdict of the
  // first server tried. any being true while got is false means every answer came over another
  // transport, so a total outage yields only sip-unreachable.
  for (const SipTransport transport :
       {SipTransport::kUdp, SipTransport::kTcp, SipTransport::kTls}) {
    bool tried = false;
    bool got = false;
    std::string how;
    for (const SipServerResult& server : sip.servers) {
      if (server.transport != transport || server.verdict == SipVerdict::kDnsFailure ||
          server.verdict == SipVerdict::kNotProbed) {
        continue;
      }
      tried = true;
      got = got || answered(server);
      if (how.empty()) how = std::string(sipVerdictName(server.verdict));
    }
    if (tried && !got && any) {
      findings.push_back({"sip-" + std::string(transportName(transport)) + "-blocked",
                          Severity::kWarning,
                          std::string("no server answered over ") + upper(transport) + " (" + how +
                              "), while another transport gets through",
                          blockedAdvice(transport)});
    }
  }
  // A host that answers on no transport while others answer.
  std::vector<std::string> seen;
  // Each host is reported once, with the verdict of its first entry. It is reported only when none
  // of its entries, on any transport, answered.
  for (const SipServerResult& server : sip.servers) {
    if (std::find(seen.begin(), seen.end(), server.host) != seen.end()) continue;
    seen.push_back(server.host);
    const bool hostAnswered = std::any_of(
        sip.servers.begin(), sip.servers.end(),
        [&](const SipServerResult& other) { return other.host == server.host && answered(other); });
    if (!hostAnswered && any) {
      findings.push_back({"sip-server-down", Severity::kWarning,
                          "the server " + server.host + " did not answer (" +
                              std::string(sipVerdictName(server.verdict)) + "); others did",
                          "phones move on to the next server only after a time-out of their "
                          "own: tell the provider this one does not answer"});
    }
  }
  for (const SipServerResult& server : sip.servers) {
    if (server.tls && !server.tls->trusted) {
      // An empty version means the handshake never completed ("failed:"). Otherwise TLS came up,
      // but the certificate was refused.
      findings.push_back({"sip-tls-certificate", Severity::kCritical,
                          "TLS to " + where(server) +
                              (server.tls->version.empty() ? std::string(" failed: ")
                                                           : " reached the server, but: ") +
                              server.tls->error +
                              (server.tls->subject.empty() ? "" : " (" + server.tls->subject + ")"),
                          certificateAdvice(server.tls->error, report.sip->target)});
    }
    if (server.verdict == SipVerdict::kReset) {
      findings.push_back({"sip-reset", Severity::kWarning,
                          "the connection to " + where(server) + " was " +
                              (server.detail.empty() ? std::string("reset") : server.detail) +
                              " after the request, before a response",
                          "something on the way (a firewall that reads SIP) or the server ends "
                          "the connection when it sees the request"});
    }
    if (server.verdict == SipVerdict::kForeignReply) {
      findings.push_back({"sip-foreign-reply", Severity::kWarning,
                          where(server) + " answered with something that is no SIP response",
                          "another service listens on that port, or something on the way "
                          "answers for the server"});
    }
    // This is info only: a status of 300 or more still proves the server is reachable.
    if (server.status && *server.status >= 300) {
      findings.push_back({"sip-status", Severity::kInfo,
                          where(server) + " answered " + std::to_string(*server.status) + " " +
                              server.reason.value_or("") +
                              ": reachable; the status is its answer to an OPTIONS",
                          ""});
    }
  }
  // Comparing an optional<bool> with true matches only a present true; an unknown ALG state gives
  // no finding.
  if (sip.alg == true) {
    std::string sign;
    for (const SipServerResult& server : sip.servers) {
      // Header rewriting from any server wins and stops the search. Otherwise the first server
      // that reports the inside address as received gives the sign.
      if (!server.rewritten.empty()) {
        sign = server.rewritten.front().header + " came back from " + where(server) +
               " other than sent";
        break;
      }
      if (server.nat == false && server.received && sip.alg == true && sign.empty()) {
        sign = where(server) + " says it saw " + *server.received +
               ", this machine's own inside address, which no server behind a NAT sees";
      }
    }
    findings.push_back({"sip-alg", Severity::kWarning,
                        "a SIP helper (ALG) on the way rewrites SIP: " + sign,
                        "switch off the router's SIP ALG (often called SIP ALG, SIP helper or "
                        "SIP passthrough), or use TLS, which no helper can read"});
  }
  if (sip.nat == true) {
    for (const SipServerResult& server : sip.servers) {
      if (server.nat != true) continue;
      // Only the first server that saw a NAT is reported.
      findings.push_back({"sip-nat", Severity::kInfo,
                          "the provider sees this machine as " + server.received.value_or("?") +
                              " port " + (server.rport ? std::to_string(*server.rport) : "?") +
                              " (" + where(server) + "): a NAT is on the way",
                          ""});
      break;
    }
  }
  // Only an explicit false, meaning small passed and large failed, gives a finding. An untested
  // state stays silent.
  if (sip.largeTcp == false) {
    findings.push_back(
        {"sip-large-tcp", Severity::kWarning,
         "a large OPTIONS (3000 bytes) over TCP got no response, while a small one did",
         "large SIP messages (an INVITE with a long SDP) fail on TCP too, the fallback "
         "for large messages: look for a middlebox that limits or reads SIP"});
  }
}

State sipStateOf(const SipResult& sip, const Thresholds& warning, const Thresholds& critical) {
  State state = State::kOk;
  const auto worse = [&state](State s) {
    // Keeps whichever state has the larger underlying value.
    if (static_cast<int>(s) > static_cast<int>(state)) state = s;
  };
  // A DNS error counts as probed, so the result is not UNKNOWN even when no server was tried.
  bool probed = !sip.dnsError.empty();
  for (const SipServerResult& server : sip.servers) {
    if (server.verdict == SipVerdict::kNotProbed) continue;
    probed = true;
    if (server.verdict == SipVerdict::kForeignReply) {
      worse(State::kWarning);
    } else if (server.verdict != SipVerdict::kAnswered) {
      worse(State::kCritical);
    }
    // The comparisons are inclusive. For example, with limits of 150 and 300, an RTT of 200 gives
    // WARNING and 300 gives CRITICAL.
    if (server.rttMs && *server.rttMs >= warning.rttMs) worse(State::kWarning);
    if (server.rttMs && *server.rttMs >= critical.rttMs) worse(State::kCritical);
  }
  if (!probed) return State::kUnknown;
  return state;
}

}  // namespace check
