/*
 * Renders the SIP part of a report four ways: a text block, a JSON object, a fragment of the
 * Nagios status line, and perfdata. The text, Nagios and perfdata outputs are empty when the
 * report has no SIP result, and JSON gets "sip": null. Strings from the network pass through
 * printable in text and Nagios output. JSON gets them as they are, with missing values as null.
 */
#include "check/sip/sip_render.h"

#include <algorithm>

#include "check/render/format.h"

namespace check {

using nlohmann::json;

std::string sipText(const Report& report) {
  if (!report.sip) return "";
  const SipResult& sip = *report.sip;
  std::string text = "sip " + printable(sip.target) + ":\n";
  if (!sip.dnsError.empty()) text += "  dns: " + printable(sip.dnsError) + "\n";
  // One line per server: host, address or "-", transport/port, SRV priority and weight, verdict,
  // status, RTT, what the server saw, and its Server header.
  for (const SipServerResult& server : sip.servers) {
    std::string line = "  " + printable(server.host) + " " +
                       (server.address ? *server.address : std::string("-")) + " " +
                       std::string(transportName(server.transport)) + "/" +
                       std::to_string(server.port);
    if (server.priority) {
      // When a priority exists, a missing weight is shown as 0.
      line += " (priority " + std::to_string(*server.priority) + ", weight " +
              std::to_string(server.weight.value_or(0)) + ")";
    }
    line += ": " + std::string(sipVerdictName(server.verdict));
    if (server.status) {
      line += " " + std::to_string(*server.status) + " " + printable(server.reason.value_or(""));
    }
    if (server.rttMs) line += ", " + ms(*server.rttMs) + " ms";
    if (server.received || server.rport) {
      // With only rport known, the received part reads "(its Via's)". With only received known,
      // the port reads "?".
      line += ", seen as " + printable(server.received.value_or("(its Via's)")) + " port " +
              (server.rport ? std::to_string(*server.rport) : std::string("?"));
    }
    if (server.local) line += " (ours " + *server.local + ")";
    if (server.server) line += ", \"" + printable(*server.server) + "\"";
    // The detail shows only when no status came back, where it explains the silence.
    if (!server.detail.empty() && !server.status) line += " (" + printable(server.detail) + ")";
    text += line + "\n";
    // The TLS line needs a negotiated version. Failed handshakes show only through the verdict and
    // the certificate finding.
    if (server.tls && !server.tls->version.empty()) {
      text += "    tls " + printable(server.tls->version) + " " + printable(server.tls->cipher) +
              ", " + printable(server.tls->subject) + ", until " + printable(server.tls->notAfter) +
              ": " + (server.tls->trusted ? std::string("trusted") : printable(server.tls->error)) +
              "\n";
    }
    for (const SipRewrite& rewrite : server.rewritten) {
      text += "    " + rewrite.header + ": \"" + printable(rewrite.sent) + "\" came back as \"" +
              printable(rewrite.seen) + "\"\n";
    }
    if (server.largeAnswered) {
      text += std::string("    large request (3000 bytes): ") +
              (*server.largeAnswered ? "answered" : "no response") + "\n";
    }
  }
  text += "sip: alg " + yesNo(sip.alg, "yes", "no") + ", nat " + yesNo(sip.nat, "yes", "no") +
          ", large over tcp " + yesNo(sip.largeTcp, "passes", "fails") + "\n";
  return text;
}

void addSipJson(const Report& report, json& object) {
  // not_run is written even when SIP did not run.
  if (!report.notRun.empty()) object["not_run"] = report.notRun;
  if (!report.sip) {
    object["sip"] = nullptr;
    return;
  }
  const SipResult& sip = *report.sip;
  json servers = json::array();
  for (const SipServerResult& server : sip.servers) {
    json rewritten = json::array();
    for (const SipRewrite& rewrite : server.rewritten) {
      rewritten.push_back(
          {{"header", rewrite.header}, {"sent", rewrite.sent}, {"seen", rewrite.seen}});
    }
    // tls stays null when no TLS was tried for this server.
    json tls = nullptr;
    if (server.tls) {
      const SipTlsResult& t = *server.tls;
      // Empty TLS strings become null rather than "".
      const auto text = [](const std::string& value) {
        return value.empty() ? json(nullptr) : json(value);
      };
      tls = {{"version", text(t.version)}, {"cipher", text(t.cipher)},
             {"subject", text(t.subject)}, {"not_after", text(t.notAfter)},
             {"trusted", t.trusted},       {"error", text(t.error)}};
    }
    servers.push_back({
        {"host", server.host},
        {"address", orNull(server.address)},
        {"port", server.port},
        {"transport", transportName(server.transport)},
        {"priority", orNull(server.priority)},
        {"weight", orNull(server.weight)},
        {"source", sipSourceName(server.source)},
        {"verdict", sipVerdictName(server.verdict)},
        {"detail", server.detail.empty() ? json(nullptr) : json(server.detail)},
        {"status", orNull(server.status)},
        {"reason", orNull(server.reason)},
        {"rtt_ms", server.rttMs ? json(rounded(*server.rttMs, 3)) : json(nullptr)},
        {"local", orNull(server.local)},
        {"received", orNull(server.received)},
        {"rport", orNull(server.rport)},
        {"nat", orNull(server.nat)},
        {"server", orNull(server.server)},
        {"allow", orNull(server.allow)},
        {"rewritten", rewritten},
        {"tls", tls},
        {"large_answered", orNull(server.largeAnswered)},
    });
  }
  // dns_error is null rather than "" when the lookup succeeded.
  object["sip"] = {{"target", sip.target},
                   {"dns_error", sip.dnsError.empty() ? json(nullptr) : json(sip.dnsError)},
                   {"alg", orNull(sip.alg)},
                   {"nat", orNull(sip.nat)},
                   {"large_tcp", orNull(sip.largeTcp)},
                   {"servers", servers}};
}

std::string sipNagios(const Report& report) {
  if (!report.sip) return "";
  const SipResult& sip = *report.sip;
  // Counts servers with any status; for example, three servers of which two returned a status give
  // ", sip 2/3 answered".
  const auto answered =
      std::count_if(sip.servers.begin(), sip.servers.end(),
                    [](const SipServerResult& s) { return s.status.has_value(); });
  std::string line =
      ", sip " + std::to_string(answered) + "/" + std::to_string(sip.servers.size()) + " answered";
  for (const SipServerResult& server : sip.servers) {
    // Servers without an answered verdict are then named one by one, with their transport and
    // verdict.
    if (server.verdict == SipVerdict::kAnswered) continue;
    line += ", " + printable(server.host) + " " + std::string(transportName(server.transport)) +
            " " + std::string(sipVerdictName(server.verdict));
  }
  if (sip.alg == true) line += ", SIP ALG";
  return line;
}

std::string sipPerfdata(const Report& report, const Options& options) {
  if (!report.sip) return "";
  const SipResult& sip = *report.sip;
  std::string data;
  // One perfdata item per transport present: "sip_<transport>=<slowest>ms;<warning>;<critical>;0".
  for (const probe::SipTransport transport :
       {probe::SipTransport::kUdp, probe::SipTransport::kTcp, probe::SipTransport::kTls}) {
    std::optional<double> slowest;
    bool any = false;
    for (const SipServerResult& server : sip.servers) {
      if (server.transport != transport) continue;
      any = true;
      // Starting from 0 is harmless, since RTTs are not negative.
      if (server.rttMs) slowest = std::max(slowest.value_or(0), *server.rttMs);
    }
    if (!any) continue;
    // "U" marks a transport whose servers were listed but gave no RTT.
    data += " sip_" + std::string(transportName(transport)) + "=" +
            (slowest ? ms(*slowest) + "ms" : std::string("U")) + ";" + ms(options.warning.rttMs) +
            ";" + ms(options.critical.rttMs) + ";0";
  }
  return data;
}

}  // namespace check
