// Feeds bytes from a server we do not control to everything of --sip that
// reads them, and checks what must hold for whatever they accept:
//   - a response taken has a status from 100 to 699 and is within the bound;
//   - a stream's first message is framed within the bytes and the bound, and
//     a framed message that parses is the response that the judgment takes;
//   - the judgment of any response answers only for a response taken, and
//     its rewrites name only headers that were compared;
//   - the same bytes as DNS names (NAPTR replacements, SRV targets) and as a
//     certificate's names give at most the bounded number of servers, each
//     with a host, and a name check that never matches an empty domain.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check/sip/sip_result.h"
#include "check/sip/sip_servers.h"
#include "check/sip/sip_target.h"
#include "probe/sip_options_format.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty() && lines.size() < 32) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

void checkResponse(std::string_view bytes) {
  const std::optional<probe::SipResponse> response = probe::parseSipResponse(bytes);
  if (response) {
    check(response->status >= 100 && response->status <= 699);
    check(bytes.size() <= probe::kMaxSipResponse);
    (void)probe::parseSipVia(response->via);
  }
  const probe::SipFrame frame = probe::frameSipMessage(bytes, 4096);
  if (frame.state == probe::SipFrame::State::kComplete) {
    check(frame.size <= bytes.size() && frame.size <= 4096);
  }

  check::SipExchange exchange;
  exchange.server = {
      "sip.example", 5060, probe::SipTransport::kUdp, {}, {}, check::SipSource::kFallback};
  exchange.address = probe::IpAddress::fromIpv4(0xC0000202);
  exchange.local = probe::Endpoint::ipv4(0x0A000002, 40000);
  exchange.sent =
      probe::copiedHeadersOf({probe::SipTransport::kUdp, "sip:sip.example",
                              "sip:dorodurur@sip.example", "10.0.0.2:40000", "0123456789abcdef"});
  exchange.ending = check::SipExchange::Ending::kResponse;
  exchange.response = std::string(bytes);
  const check::SipResult result = check::judgeSip({"sip.example", "sip.example", "", {exchange}});
  check(result.servers.size() == 1);
  const check::SipServerResult& server = result.servers[0];
  check((server.verdict == check::SipVerdict::kAnswered) == response.has_value());
  check(server.status.has_value() == response.has_value());
  for (const check::SipRewrite& rewrite : server.rewritten) {
    check(rewrite.header == "Via" || rewrite.header == "From" || rewrite.header == "To" ||
          rewrite.header == "Call-ID" || rewrite.header == "CSeq");
  }
}

void checkNames(std::string_view bytes) {
  const std::vector<std::string> lines = linesOf(bytes);
  std::vector<check::NaptrRecord> naptr;
  std::vector<check::SrvRecord> srv;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto n = static_cast<std::uint16_t>(i * 7919);
    naptr.push_back({n, static_cast<std::uint16_t>(n >> 3), i % 2 ? "s" : "S",
                     i % 3 ? "SIP+D2U" : "SIPS+D2T", "", lines[i]});
    srv.push_back({n, static_cast<std::uint16_t>(n >> 5), static_cast<std::uint16_t>(n), lines[i]});
  }
  for (const char* text : {"provider.example", "sips:provider.example"}) {
    const check::SipTarget target = *check::parseSipTarget(text);
    const std::vector<check::SrvQuery> queries = check::srvQueriesOf(target, naptr);
    std::map<std::string, std::vector<check::SrvRecord>> answers;
    for (const check::SrvQuery& query : queries) answers[query.name] = srv;
    const std::vector<check::SipServer> servers = check::sipServersOf(target, queries, answers);
    check(!servers.empty() && servers.size() <= check::kMaxSipServers * 3);
    for (const check::SipServer& server : servers) check(!server.host.empty() && server.port != 0);
  }
  if (!lines.empty()) (void)check::parseSipTarget(lines[0]);
  check::TlsSession tls;
  tls.handshakeDone = true;
  tls.dnsNames = lines;
  tls.sipUris = lines;
  if (!lines.empty()) tls.commonName = lines.back();
  check(!check::certificateNames(tls, ""));
  (void)check::tlsErrorOf(tls, "provider.example");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkResponse(bytes);
  checkNames(bytes);
  return 0;
}
