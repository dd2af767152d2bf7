#pragma once
// The ALG test: does a SIP helper on the way rewrite what we send to port
// 5060, and what comes back?
//
// The check sends a SIP-shaped OPTIONS request carrying its own local
// address:port in Via, From and Contact. A router's SIP helper rewrites
// addresses only in well-formed SIP (request or status line, Via, From, To,
// Call-ID, CSeq, Contact, Content-Length), so both datagrams carry all of
// them. The Call-ID "dorodurur-alg-<16 hex digits>" marks a request as ours:
// ordinary SIP traffic to the port is never answered.
//
// The responder answers with a SIP-shaped 200 whose Via, From, To and
// Contact carry the source address:port it saw (a helper rewrites those on
// the way back), and whose X-Seen-* headers say, hex-encoded so that no
// rewriting can touch them, which bytes arrived in the request's Via, From
// and Contact and which source it saw. The check compares both directions
// against what was sent and names each rewritten header.
//
//   request  (check -> responder)   kAlgRequestSize bytes, padded
//   response (responder -> check)   never larger than the request

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "probe/ip_address.h"
#include "probe/probe_format.h"

namespace probe {

// Random for each request; matches the response to it.
using AlgToken = std::uint64_t;

// What the check sends; room under the smallest IPv6 path's 1232-byte
// payload, and for a helper's rewrites to grow it.
inline constexpr std::size_t kAlgRequestSize = 1200;
// What the responder takes: rewrites change the length a little either way,
// and the most a 1500-byte IPv4 link carries.
inline constexpr std::size_t kMinAlgRequestSize = 512;
inline constexpr std::size_t kMaxAlgRequestSize = 1472;
// An INVITE over IPv6: its response carries the source eight times and an
// SDP answer, and with addresses of full length needs more room than 1200
// bytes give. 1448 bytes on the wire still cross a 1492-byte PPPoE link
// whole.
inline constexpr std::size_t kAlgInviteRequestSize6 = 1400;
// Header lines a request may have, ours and any a helper adds.
inline constexpr std::size_t kMaxAlgHeaderLines = 24;
// The most of each received header value the response echoes; a longer one
// is cut, and the response says how long it was.
inline constexpr std::size_t kMaxEchoedValue = 96;

// Status line, Via, From, To, Call-ID, CSeq, Contact, four X-Seen-* headers
// and Content-Length, each at its longest (an IPv6 source, every echo cut,
// its length four digits: no value is longer than the request).
inline constexpr std::size_t kMaxAlgResponseSize =
    16 + (17 + kMaxEndpointText + 15 + 16 + 2) + (21 + kMaxEndpointText + 6 + 16 + 2) +
    (19 + kMaxEndpointText + 15 + 2) + (23 + 16 + 2) + 17 + (24 + kMaxEndpointText + 1 + 2) +
    (15 + 3 + 2 * kMaxEndpointText + 2) + (12 + 13 + 16) + 3 * (5 + 2 * kMaxEchoedValue + 2) + 21;
static_assert(kMaxAlgResponseSize <= kAlgRequestSize);

// ---- the check's side -----------------------------------------------------

struct AlgRequestText {
  AlgToken token = 0;
  std::string datagram;  // exactly kAlgRequestSize bytes
  // The header values as sent, to compare with what the response says.
  std::string via;
  std::string from;
  std::string contact;
};

// local: the check's own address and port as its socket is bound (the
// address a helper recognises as the one to rewrite), never a wildcard.
// server: where the request goes, for the request line and To.
AlgRequestText formatAlgRequest(const Endpoint& local, const Endpoint& server, AlgToken token);

// One header in one direction: what was sent and what arrived.
struct HeaderCheck {
  std::string_view header;  // "Via", "From", "To" or "Contact"
  std::string sent;
  std::optional<std::string> arrived;  // nullopt: the header arrived missing
  // Upstream only: arrived holds just the first bytes of what arrived, which
  // was arrivedSize long.
  bool cut = false;
  std::size_t arrivedSize = 0;

  // A cut value counts as rewritten unless its length and what was echoed
  // of it are as sent.
  bool rewritten() const {
    if (!cut) return arrived != sent;
    return arrivedSize != sent.size() || !arrived || !sent.starts_with(*arrived);
  }
};

struct AlgResult {
  std::string source;                   // the address:port the responder saw
  std::vector<HeaderCheck> upstream;    // the request's Via, From, Contact
  std::vector<HeaderCheck> downstream;  // the response's Via, From, To, Contact
  // Its Allow header names REGISTER and INVITE: the responder answers them.
  bool answersMethods = false;

  bool upstreamRewritten() const;
  bool downstreamRewritten() const;
};

// nullopt when the datagram is not the response to this request: another
// token, or not the responder's shape (anything else that answers on 5060).
std::optional<AlgResult> parseAlgResponse(const AlgRequestText& sent,
                                          std::span<const std::uint8_t> datagram);

// ---- the responder's side -------------------------------------------------

// A request as received; the views point into the datagram.
struct AlgRequest {
  AlgToken token = 0;
  std::string_view via;
  std::string_view from;
  std::string_view contact;
  std::size_t size = 0;  // of the whole datagram
};

// Strict and bounded, allocates nothing: nullopt for anything but an OPTIONS
// request of our shape, kMinAlgRequestSize to kMaxAlgRequestSize bytes,
// CR LF line ends, at most kMaxAlgHeaderLines header lines with Via, From,
// To, Call-ID, CSeq, Contact and Content-Length once each (other headers,
// such as one a helper adds, are allowed), our Call-ID, CSeq "1 OPTIONS",
// Content-Length 0 and no body.
std::optional<AlgRequest> parseAlgRequest(std::span<const std::uint8_t> datagram);

using AlgResponseText = std::array<char, kMaxAlgResponseSize>;

// Returns the response's size, or 0 when it would be larger than the request:
// the responder never sends more than came in. Where it fits, the response
// has "Allow: OPTIONS, REGISTER, INVITE" before Content-Length.
std::size_t formatAlgResponse(const AlgRequest& request, const Endpoint& source,
                              AlgResponseText& out);

// ---- the other methods ------------------------------------------------------
//
// Helpers rewrite more in an INVITE or a REGISTER than in an OPTIONS, and
// touch the SDP body too. Each of these requests is a SIP request of its own
// method with every header and SDP line a helper rewrites carrying the
// check's address; its response echoes what arrived, and carries the source
// the responder saw in the same places (with an SDP answer for the INVITE).
// The Call-ID "dorodurur-alg-<token>@<address>" marks it as ours.
//
// The echoes are the received bytes with '.' and '!' swapped, ':' and '|',
// ' ' and '_', tab and '~': one byte for one, yet no address text (which
// needs a dot or a colon) is left for a helper to find and rewrite on the way
// back, and no blank for a parser to trim off the end. Hex, as the
// OPTIONS response has it, would not fit in a response no larger than its
// request.

enum class AlgMethod {
  kRegister,
  kInvite,
  // A REGISTER without a CSeq: SIP-shaped, but a strict helper cannot parse it.
  kUnparsable,
};

// What the responder echoes of a request, in this order.
enum class SeenField {
  kLine,  // the request line
  kVia,
  kFrom,
  kTo,
  kContact,
  kCallId,
  kCSeq,
  kContentLength,
  kOrigin,      // the SDP's o= line
  kConnection,  // c=
  kMedia,       // m=
};
inline constexpr std::size_t kSeenFields = 11;

// The SDP offer's body is constant but for the addresses and the port.
struct AlgMethodRequestText {
  AlgMethod method = AlgMethod::kRegister;
  AlgToken token = 0;
  std::uint16_t mediaPort = 0;  // kInvite: the m= line's
  // Exactly kAlgRequestSize bytes; an INVITE over IPv6 kAlgInviteRequestSize6.
  std::string datagram;
  // By SeenField, as sent; nullopt for what the request does not have.
  std::array<std::optional<std::string>, kSeenFields> sent;
};

// local and server as for formatAlgRequest; mediaPort where the check listens
// for media (only the INVITE's SDP names it).
AlgMethodRequestText formatAlgMethodRequest(AlgMethod method, const Endpoint& local,
                                            const Endpoint& server, AlgToken token,
                                            std::uint16_t mediaPort);

struct AlgMethodResult {
  std::string source;  // the address:port the responder saw
  std::vector<HeaderCheck> upstream;
  std::vector<HeaderCheck> downstream;
  // Whether each direction's Content-Length still matched the body it came
  // with (the request's as the responder measured it, the response's here).
  bool upstreamLengthOk = false;
  bool downstreamLengthOk = false;
  // The port the m= line arrived with; nullopt without a readable one.
  std::optional<std::uint16_t> mediaPort;
  // The INVITE's answer says a media datagram follows from this port.
  std::optional<std::uint16_t> pinholeFrom;

  bool upstreamRewritten() const;
  bool downstreamRewritten() const;
};

// nullopt when the datagram is not the response to this request.
std::optional<AlgMethodResult> parseAlgMethodResponse(const AlgMethodRequestText& sent,
                                                      std::span<const std::uint8_t> datagram);

// A method request as received; the views point into the datagram.
struct AlgMethodRequest {
  AlgMethod method = AlgMethod::kRegister;
  AlgToken token = 0;
  std::array<std::optional<std::string_view>, kSeenFields> seen;
  std::size_t bodySize = 0;  // what followed the empty line, really
  // From the m= line as it arrived: where the media pinhole is tried.
  std::optional<std::uint16_t> mediaPort;
  std::size_t size = 0;  // of the whole datagram
};

// Strict and bounded, allocates nothing: nullopt for anything but a REGISTER
// or INVITE of our shape, kMinAlgRequestSize to kMaxAlgRequestSize bytes, the
// header rules of parseAlgRequest, Via, From, To, Call-ID, Contact and
// Content-Length once each, CSeq "1 <method>" once or (the unparsable one)
// missing, and our Call-ID. The body, printable ASCII and tabs in CR LF
// lines, is measured and its first o=, c= and m= lines taken; Content-Length need not match it
// (that is what is measured).
std::optional<AlgMethodRequest> parseAlgMethodRequest(std::span<const std::uint8_t> datagram);

using AlgMethodResponseText = std::array<char, kMaxAlgRequestSize>;

// The response's size, or 0 when it would be larger than the request even
// with the echoes cut short: each echo is cut after kMaxEchoedValue bytes,
// or where that does not fit (long IPv6 addresses) after 64, 40 or 24.
// pinholeFrom: the INVITE's answer says that a media datagram follows from
// this port of the responder's ("X-Media-From: <port>").
std::size_t formatAlgMethodResponse(const AlgMethodRequest& request, const Endpoint& source,
                                    AlgMethodResponseText& out,
                                    std::optional<std::uint16_t> pinholeFrom = std::nullopt);

// ---- the media pinhole ------------------------------------------------------
//
// After an INVITE's answer, the responder sends one datagram from another
// port of its own to the request's source address at the port the SDP's m=
// line arrived with: a helper that opened a pinhole for the media lets it
// in, a NAT without one filters it.
//
//   "DARED MEDIA " <token>          28 bytes, no line end

inline constexpr std::size_t kMediaProbeSize = 12 + 16;
using MediaProbeText = std::array<char, kMediaProbeSize>;

void formatMediaProbe(AlgToken token, MediaProbeText& out);
// The token of a media datagram of exactly that shape.
std::optional<AlgToken> parseMediaProbe(std::span<const std::uint8_t> datagram);

}  // namespace probe
