/*
 * Turns each raw SIP exchange into a server result and merges the results into one run's findings.
 * judgeSip calls judgeExchange once per exchange, in order, so servers[i] always matches
 * exchanges[i]. judgeExchange maps the ending to a verdict, reads the response's status and Via,
 * and lists the headers that came back changed. A second pass then decides on a SIP helper (alg)
 * once every server's NAT finding is known. certificateNames and tlsErrorOf judge a TLS session
 * against the domain, and the two name functions give the words shown for verdicts and sources.
 */
#include "check/sip/sip_result.h"

#include <algorithm>

#include "check/nat/nat_result.h"
#include "check/sip/sip_target.h"
#include "probe/endpoint_text.h"

namespace check {

namespace {

using Ending = SipExchange::Ending;

// ASCII-only lowercasing that also drops one trailing dot, so "Example.COM." and "example.com"
// compare equal.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// The endings match the verdicts one to one, except that kNoAddress becomes dns-failure and
// kNotSent becomes not-probed. kSilent, and any value outside the enum, falls through to silent.
SipVerdict verdictOf(Ending ending) {
  switch (ending) {
    case Ending::kResponse:
      return SipVerdict::kAnswered;
    case Ending::kRefused:
      return SipVerdict::kRefused;
    case Ending::kRejected:
      return SipVerdict::kRejected;
    case Ending::kProhibited:
      return SipVerdict::kProhibited;
    case Ending::kUnreachable:
      return SipVerdict::kUnreachable;
    case Ending::kReset:
      return SipVerdict::kReset;
    case Ending::kTlsFailed:
      return SipVerdict::kTlsFailed;
    case Ending::kNoAddress:
      return SipVerdict::kDnsFailure;
    case Ending::kNotSent:
      return SipVerdict::kNotProbed;
    case Ending::kSilent:
      break;
  }
  return SipVerdict::kSilent;
}

// The To as it came, without the tag the server adds to the header (after
// the URI's closing bracket: a tag inside it would be the URI's own).
std::string withoutTag(std::string_view to) {
  // Only a ";tag=" after the last '>' is removed. For "<sip:a@b;tag=1>;tag=x;y=2" the result is
  // "<sip:a@b;tag=1>;y=2". Without a '>', the search starts at 0. The search runs on a lowercased
  // copy, so ";TAG=" matches too, but the text kept is the original.
  const std::size_t close = to.rfind('>');
  const std::size_t from = close == std::string_view::npos ? 0 : close;
  const std::string lower = lowered(to);
  const std::size_t tag = lower.find(";tag=", from);
  if (tag == std::string::npos) return std::string(to);
  const std::size_t end = to.find(';', tag + 1);
  std::string out(to.substr(0, tag));
  if (end != std::string_view::npos) out += to.substr(end);
  return out;
}

void compare(std::vector<SipRewrite>& rewrites, const char* header, const std::string& sent,
             const std::optional<std::string>& seen, const std::string& seenCompared) {
  // A header counts as rewritten when the response lacks it or when its compared form differs from
  // what was sent. A missing header is recorded with seen "".
  if (!seen || seenCompared != sent) rewrites.push_back({header, sent, seen.value_or("")});
}

std::vector<SipRewrite> rewritesOf(const probe::SipCopiedHeaders& sent,
                                   const probe::SipResponse& response) {
  std::vector<SipRewrite> rewrites;
  const std::optional<probe::SipVia> sentVia = probe::parseSipVia(sent.via);
  const std::optional<probe::SipVia> seenVia = probe::parseSipVia(response.via);
  const std::optional<std::string> seenViaText =
      response.via.empty() ? std::nullopt : std::optional(response.via);
  // Via is compared in its withoutAdded form on both sides, when it parses, so the parameters a
  // server adds to it do not count as a rewrite. If it does not parse, the raw text is compared.
  compare(rewrites, "Via", sentVia ? sentVia->withoutAdded : sent.via, seenViaText,
          seenVia ? seenVia->withoutAdded : response.via);
  compare(rewrites, "From", sent.from, response.from, response.from.value_or(""));
  // The To is compared without the tag the server adds, so a server that only adds its tag does
  // not count as a rewrite.
  compare(rewrites, "To", sent.to, response.to, withoutTag(response.to.value_or("")));
  compare(rewrites, "Call-ID", sent.callId, response.callId, response.callId.value_or(""));
  compare(rewrites, "CSeq", sent.cseq, response.cseq, response.cseq.value_or(""));
  return rewrites;
}

// Where our packets seem to come from for an address of ours: inside
// addresses (private, shared, unique local) reach no public server unless
// a NAT maps them.
bool insideToPublic(const probe::IpAddress& local, const probe::IpAddress& server) {
  const auto inside = [](const probe::IpAddress& a) {
    return isPrivateAddress(a) || isSharedAddress(a);
  };
  // True only when our address is inside and the server's is not. Two inside addresses, or two
  // public ones, give false.
  return inside(local) && !inside(server);
}

SipServerResult judgeExchange(const SipExchange& exchange, const std::string& domain) {
  SipServerResult result;
  result.host = exchange.server.host;
  result.port = exchange.server.port;
  result.transport = exchange.server.transport;
  result.priority = exchange.server.priority;
  result.weight = exchange.server.weight;
  result.source = exchange.server.source;
  if (exchange.address) result.address = probe::toText(*exchange.address);
  if (exchange.local) result.local = probe::toText(*exchange.local);
  result.verdict = verdictOf(exchange.ending);
  result.detail = exchange.detail;
  // The TLS findings are kept even when the exchange later failed. trusted follows directly from
  // tlsErrorOf returning "".
  if (exchange.tls) {
    const TlsSession& tls = *exchange.tls;
    SipTlsResult shown{tls.version,  tls.cipher, tls.subject,
                       tls.notAfter, false,      tlsErrorOf(tls, domain)};
    shown.trusted = shown.error.empty();
    result.tls = shown;
  }
  if (exchange.ending == Ending::kResponse) {
    const std::optional<probe::SipResponse> response = probe::parseSipResponse(exchange.response);
    if (!response) {
      // Bytes that came back but do not parse as a SIP response become foreign-reply. Status, RTT
      // and headers then stay empty.
      result.verdict = SipVerdict::kForeignReply;
    } else {
      result.status = response->status;
      result.reason = response->reason;
      result.rttMs = exchange.rttMs;
      if (!response->server.empty()) result.server = response->server;
      if (!response->allow.empty()) result.allow = response->allow;
      result.rewritten = rewritesOf(exchange.sent, *response);
      const std::optional<probe::SipVia> via = probe::parseSipVia(response->via);
      if (via) {
        result.received = via->received;
        result.rport = via->rport;
      }
      // With rport the server says the port it saw; the address is received,
      // or the sent-by where it needed none.
      if (via && via->rport && exchange.local) {
        const std::string sentHost = via->sentBy.substr(0, via->sentBy.rfind(':'));
        const std::optional<probe::IpAddress> seen =
            parseAddressLiteral(via->received.value_or(sentHost));
        result.nat =
            !seen || *seen != exchange.local->address || *via->rport != exchange.local->port;
      }
    }
  }
  // An untrusted certificate overrides even an answered verdict.
  if (result.tls && !result.tls->trusted) result.verdict = SipVerdict::kTlsFailed;
  // largeAnswered is set only when the large request was sent and the ordinary one was answered.
  // Otherwise it stays empty, so it cannot contribute to largeTcp.
  if (exchange.large && *exchange.large != Ending::kNotSent &&
      result.verdict == SipVerdict::kAnswered) {
    result.largeAnswered = *exchange.large == Ending::kResponse;
  }
  return result;
}

}  // namespace

SipResult judgeSip(const SipMeasurement& measurement) {
  SipResult result;
  result.target = measurement.target;
  result.dnsError = measurement.dnsError;
  for (const SipExchange& exchange : measurement.exchanges) {
    result.servers.push_back(judgeExchange(exchange, measurement.domain));
    const SipServerResult& server = result.servers.back();
    // nat and largeTcp are ORed only over servers that have a value, so each stays empty when no
    // server had one.
    if (server.nat) result.nat = result.nat.value_or(false) || *server.nat;
    if (server.largeAnswered)
      result.largeTcp = result.largeTcp.value_or(false) || *server.largeAnswered;
  }
  // This is a second pass because sawOurOwn needs the run-wide nat from every server.
  for (std::size_t i = 0; i < result.servers.size(); ++i) {
    const SipServerResult& server = result.servers[i];
    if (!server.status) continue;
    const SipExchange& exchange = measurement.exchanges[i];
    // The server saw our own inside address though the path has a NAT:
    // something rewrote the Via's received on the way back.
    const bool sawOurOwn =
        server.nat == false && exchange.local && exchange.address &&
        (result.nat == true || insideToPublic(exchange.local->address, *exchange.address));
    // alg becomes true on any sign and then stays true. A server with a NAT finding but no sign
    // sets it to false only if it is still empty. Without any NAT finding it stays empty.
    const bool sign = !server.rewritten.empty() || sawOurOwn;
    if (sign) {
      result.alg = true;
    } else if (server.nat) {
      result.alg = result.alg.value_or(false);
    }
  }
  return result;
}

bool certificateNames(const TlsSession& session, const std::string& domain) {
  // An empty domain never matches, so a certificate with empty names cannot pass.
  const std::string wanted = lowered(domain);
  if (wanted.empty()) return false;
  // The "sip:" scheme is compared case-insensitively and the rest is compared whole. A wildcard
  // name therefore never matches.
  for (const std::string& uri : session.sipUris) {
    if (lowered(uri.substr(0, 4)) == "sip:" && lowered(uri.substr(4)) == wanted) return true;
  }
  for (const std::string& name : session.dnsNames) {
    if (lowered(name) == wanted) return true;
  }
  // The CN counts only when the certificate has no DNS names and no URIs at all.
  return session.dnsNames.empty() && session.sipUris.empty() &&
         lowered(session.commonName) == wanted;
}

std::string tlsErrorOf(const TlsSession& session, const std::string& domain) {
  // The checks run in a fixed order and only the first failing one is reported. For example, an
  // expired certificate with the wrong name gives "expired".
  if (!session.handshakeDone) return "handshake failed: " + session.libraryError;
  if (session.signerUnknown) return "untrusted issuer";
  if (session.expired) return "expired";
  if (session.notYetValid) return "not yet valid";
  if (session.otherwiseInvalid) return "invalid certificate";
  if (!certificateNames(session, domain)) return "wrong name";
  return "";
}

std::string_view sipVerdictName(SipVerdict verdict) {
  switch (verdict) {
    case SipVerdict::kAnswered:
      return "answered";
    case SipVerdict::kSilent:
      return "silent";
    case SipVerdict::kRefused:
      return "refused";
    case SipVerdict::kRejected:
      return "rejected";
    case SipVerdict::kProhibited:
      return "prohibited";
    case SipVerdict::kUnreachable:
      return "unreachable";
    case SipVerdict::kReset:
      return "reset";
    case SipVerdict::kTlsFailed:
      return "tls-failed";
    case SipVerdict::kDnsFailure:
      return "dns-failure";
    case SipVerdict::kForeignReply:
      return "foreign-reply";
    case SipVerdict::kNotProbed:
      return "not-probed";
  }
  // A value outside the enum is named "silent".
  return "silent";
}

std::string_view sipSourceName(SipSource source) {
  switch (source) {
    case SipSource::kAddress:
      return "address";
    case SipSource::kNaptr:
      return "naptr";
    case SipSource::kSrv:
      return "srv";
    case SipSource::kFallback:
      return "fallback";
  }
  return "address";
}

}  // namespace check
