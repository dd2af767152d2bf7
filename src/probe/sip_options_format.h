#pragma once
// The OPTIONS request the check sends to a SIP server, and the server's
// response as far as the check reads it (RFC 3261 section 11; rport from
// RFC 3581). Pure: the request's text and the parse of what came back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace probe {

enum class SipTransport { kUdp, kTcp, kTls };

// "UDP", "TCP", "TLS", as a Via names them.
std::string_view viaTransportName(SipTransport transport);

// A response larger than this is not read (over a stream: the connection is
// given up once its buffer holds that much without a whole message).
inline constexpr std::size_t kMaxSipResponse = std::size_t{64} * 1024;

struct SipOptionsRequest {
  SipTransport transport = SipTransport::kUdp;
  std::string requestUri;  // "sip:provider.example", "sips:provider.example"
  std::string toUri;       // the To header's URI, the Request-URI's AOR
  std::string local;       // our address and port as bound, in the endpoint text form
  std::string token;       // fresh per request: the branch, the tag and the Call-ID
  // 0: as short as it is; else an X-Padding header fills it to exactly this
  // size (a request longer than that without padding stays as it is).
  std::size_t padTo = 0;
};

// The values of the headers a server copies into its response, as sent.
struct SipCopiedHeaders {
  std::string via, from, to, callId, cseq;
  friend bool operator==(const SipCopiedHeaders&, const SipCopiedHeaders&) = default;
};

SipCopiedHeaders copiedHeadersOf(const SipOptionsRequest& request);
std::string formatSipOptions(const SipOptionsRequest& request);

// One response, strictly in the line rules of SipMessage; the compact header
// names (v, f, t, i, l) count as their long forms.
struct SipResponse {
  int status = 0;  // 100 to 699
  std::string reason;
  // The first Via header's first value: ours, if anyone's. Empty when none.
  std::string via;
  std::optional<std::string> from, to, callId, cseq;
  std::string server;  // Server, else User-Agent; "" when neither
  std::string allow;
  std::optional<std::size_t> contentLength;
};

// nullopt for anything else than one well-formed response: no status line,
// a bad line, a single-valued header twice, a body other than Content-Length
// says (when it says), more than kMaxSipResponse bytes.
std::optional<SipResponse> parseSipResponse(std::string_view bytes);

// A Via value's parts: "SIP/2.0/UDP host:port;branch=...;received=...;rport=...".
struct SipVia {
  std::string transport;  // "UDP"
  std::string sentBy;     // "host:port" as written
  std::optional<std::string> received;
  std::optional<std::uint16_t> rport;  // a value; the bare flag leaves it empty
  // The value without its received and rport parameters: what the server
  // found and added, the rest of it as the client wrote it.
  std::string withoutAdded;
};

std::optional<SipVia> parseSipVia(std::string_view value);

// How much of a stream's bytes the first message takes: kComplete with its
// size once its headers and the body that Content-Length gives are in;
// kIncomplete before; kTooLarge when it cannot fit in limit bytes; kMalformed
// when the headers are in without a Content-Length a stream needs.
struct SipFrame {
  enum class State { kIncomplete, kComplete, kTooLarge, kMalformed };
  State state = State::kIncomplete;
  std::size_t size = 0;
};

SipFrame frameSipMessage(std::string_view buffered, std::size_t limit = kMaxSipResponse);

}  // namespace probe
