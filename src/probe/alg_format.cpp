/*
 * Formats and parses the SIP-shaped datagrams of a probe that checks whether something on the path
 * rewrites SIP headers. The check sends an OPTIONS, INVITE or REGISTER built from its local
 * endpoint and an AlgToken. The responder answers with a 200 OK whose X-Seen headers echo each
 * request value as it arrived, while its own headers are written for the source endpoint it saw.
 * The check parses that answer into two lists of HeaderCheck. Upstream pairs each sent value with
 * its echo. Downstream pairs each arriving header with what the same writer functions produce for
 * the echoed source. Requests are padded to a fixed size, and a response longer than its request
 * is never produced.
 */
#include "probe/alg_format.h"

#include <algorithm>
#include <utility>

#include "probe/sip_message.h"
#include "probe/text_reader.h"
#include "probe/text_writer.h"

namespace probe {

namespace {

// Call-ID starts with this prefix and then the token in hex. OPTIONS allows nothing after the
// token; the other methods need an @ and more text.
constexpr std::string_view kCallIdPrefix = "dorodurur-alg-";
constexpr std::string_view kUser = "<sip:dorodurur@";
constexpr std::string_view kCSeqValue = "1 OPTIONS";
// kAllowHeader is this value written as a full header line. answersMethods is set only when the
// arriving Allow value equals kAllowValue exactly, so the two must change together.
constexpr std::string_view kAllowValue = "OPTIONS, REGISTER, INVITE";
constexpr std::string_view kAllowHeader = "Allow: OPTIONS, REGISTER, INVITE\r\n";

// The values our own headers carry; the check and the responder write them
// alike, so the check knows exactly what the responder sent.
void writeVia(TextWriter& out, std::string_view endpoint, AlgToken token) {
  // The branch parameter is the fixed z9hG4bK prefix and then the token's hex digits. The value
  // depends only on the endpoint text and the token, so the other side can rebuild it.
  out.text("SIP/2.0/UDP ");
  out.text(endpoint);
  out.text(";branch=z9hG4bK");
  out.hex64(token);
}

void writeFrom(TextWriter& out, std::string_view endpoint, AlgToken token) {
  out.text(kUser);
  out.text(endpoint);
  out.text(">;tag=");
  out.hex64(token);
}

// The token is taken only to match ValueWriter, so that this function can go through valueText.
// The tag is a fixed word.
void writeResponseTo(TextWriter& out, std::string_view endpoint, AlgToken /*unused*/) {
  out.text(kUser);
  out.text(endpoint);
  out.text(">;tag=dorodurur");
}

void writeContact(TextWriter& out, std::string_view endpoint, AlgToken /*unused*/) {
  out.text(kUser);
  out.text(endpoint);
  out.put('>');
}

void writeCallId(TextWriter& out, AlgToken token) {
  out.text(kCallIdPrefix);
  out.hex64(token);
}

using ValueWriter = void (*)(TextWriter&, std::string_view, AlgToken);

// Renders one value through a ValueWriter into a buffer of kMaxEchoedValue bytes. The request, the
// response and the expected values are all built this way.
std::string valueText(ValueWriter write, std::string_view endpoint, AlgToken token) {
  std::array<char, kMaxEchoedValue> buffer;
  TextWriter out(buffer);
  write(out, endpoint, token);
  return {buffer.data(), out.size()};
}

void header(TextWriter& out, std::string_view name, std::string_view value) {
  out.text(name);
  out.text(": ");
  out.text(value);
  out.text("\r\n");
}

// "X-Seen-Name: <length> <hex of at most kMaxEchoedValue bytes>"
void echo(TextWriter& out, std::string_view name, std::string_view value) {
  // The stated length is the full value's size, even when the hex after it is cut to
  // kMaxEchoedValue bytes. For example, the value "12" gives "2 3132".
  out.text(name);
  out.text(": ");
  out.decimal(static_cast<std::uint32_t>(value.size()));
  out.put(' ');
  out.hexBytes(value.substr(0, kMaxEchoedValue));
  out.text("\r\n");
}

// Accepts only the prefix, a hex token and nothing after it; any @ part makes the value unreadable
// here.
std::optional<AlgToken> callIdToken(std::string_view value) {
  TextReader reader(value);
  if (!reader.literal(kCallIdPrefix)) return std::nullopt;
  const std::optional<AlgToken> token = reader.hex64();
  if (!token || !reader.atEnd()) return std::nullopt;
  return token;
}

struct Echo {
  std::string value;
  bool cut = false;
  std::size_t size = 0;  // of what arrived
};

// The hex must decode to exactly min(length, kMaxEchoedValue) bytes. cut is set when the stated
// length is over the cap, and size keeps the stated length.
std::optional<Echo> parseEcho(std::string_view text) {
  TextReader reader(text);
  const std::optional<std::uint32_t> length = reader.decimal();
  if (!length || !reader.literal(" ")) return std::nullopt;
  std::optional<std::string> value = decodeHex(reader.rest());
  // A length that disagrees with the hex, or hex that fails to decode, rejects the echo, and with
  // it the whole response.
  if (!value || value->size() != std::min<std::size_t>(*length, kMaxEchoedValue)) {
    return std::nullopt;
  }
  return Echo{std::move(*value), *length > kMaxEchoedValue, *length};
}

std::string_view asText(std::span<const std::uint8_t> datagram) {
  return {reinterpret_cast<const char*>(datagram.data()), datagram.size()};
}

}  // namespace

// 12 and 15 are the lengths of "SIP/2.0/UDP " and ";branch=z9hG4bK" in writeVia. So even with the
// longest endpoint text, our own Via fits an echo uncut.
static_assert(12 + kMaxEndpointText + 15 + kHex64Digits <= kMaxEchoedValue,
              "our own Via is echoed whole");

// Via, From and Contact are rendered once and kept in the result. parseAlgResponse then compares
// the echoes with exactly the bytes that went out.
AlgRequestText formatAlgRequest(const Endpoint& local, const Endpoint& server, AlgToken token) {
  EndpointText localBuffer;
  EndpointText serverBuffer;
  const std::string_view localText = endpointText(local, localBuffer);
  const std::string_view serverText = endpointText(server, serverBuffer);

  AlgRequestText request;
  request.token = token;
  request.via = valueText(writeVia, localText, token);
  request.from = valueText(writeFrom, localText, token);
  request.contact = valueText(writeContact, localText, token);

  std::array<char, kAlgRequestSize> buffer;
  TextWriter out(buffer);
  out.text("OPTIONS sip:dorodurur@");
  out.text(serverText);
  out.text(" SIP/2.0\r\n");
  header(out, "Via", request.via);
  header(out, "Max-Forwards", "70");
  header(out, "From", request.from);
  out.text("To: ");
  out.text(kUser);
  out.text(serverText);
  out.text(">\r\n");
  out.text("Call-ID: ");
  writeCallId(out, token);
  out.text("\r\n");
  header(out, "CSeq", kCSeqValue);
  header(out, "Contact", request.contact);
  // Padding, so that the response is never larger than what asked for it.
  constexpr std::string_view kPadding = "X-Padding: ";
  constexpr std::string_view kEnd = "\r\nContent-Length: 0\r\n\r\n";
  // The next loop adds x until only kEnd is missing from kAlgRequestSize bytes. kEnd is 23 bytes,
  // and its leading CRLF closes the X-Padding line. For example, with 400 bytes written and a
  // kAlgRequestSize of 1000, 577 x's are added; text already past that point gets none.
  out.text(kPadding);
  while (out.size() < kAlgRequestSize - kEnd.size()) out.put('x');
  out.text(kEnd);
  request.datagram.assign(buffer.data(), out.size());
  return request;
}

// Size within the request bounds, request line "OPTIONS sip:<non-empty> SIP/2.0", each of the
// seven headers exactly once, no body, CSeq "1 OPTIONS", Content-Length "0", and a Call-ID
// carrying a token.
std::optional<AlgRequest> parseAlgRequest(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kMinAlgRequestSize || datagram.size() > kMaxAlgRequestSize) {
    return std::nullopt;
  }
  SipMessage message(asText(datagram));
  TextReader requestLine(message.startLine());
  if (!requestLine.literal("OPTIONS sip:")) return std::nullopt;
  const std::optional<std::string_view> uri = requestLine.until(' ');
  if (!uri || uri->empty() || requestLine.rest() != "SIP/2.0") return std::nullopt;

  enum Field { kVia, kFrom, kTo, kCallId, kCSeq, kContact, kContentLength, kFields };
  constexpr std::array<std::string_view, kFields> kNames = {
      "Via", "From", "To", "Call-ID", "CSeq", "Contact", "Content-Length"};
  std::array<std::optional<std::string_view>, kFields> values;
  std::size_t lines = 0;
  while (const std::optional<SipHeader> line = message.nextHeader()) {
    if (++lines > kMaxAlgHeaderLines) return std::nullopt;
    for (std::size_t field = 0; field < kFields; ++field) {
      // Names not in kNames, such as Max-Forwards and X-Padding, are passed over.
      if (!sameName(line->name, kNames[field])) continue;
      if (values[field]) return std::nullopt;  // twice: which one would count?
      values[field] = line->value;
    }
  }
  // Any body byte rejects, in line with the Content-Length of 0 checked below.
  if (message.malformed() || !message.body().empty()) return std::nullopt;
  if (std::any_of(values.begin(), values.end(), [](const auto& value) { return !value; })) {
    return std::nullopt;
  }
  const std::optional<AlgToken> token = callIdToken(*values[kCallId]);
  if (!token || *values[kCSeq] != kCSeqValue || *values[kContentLength] != "0") return std::nullopt;
  return AlgRequest{*token, *values[kVia], *values[kFrom], *values[kContact], datagram.size()};
}

// The response's own Via, From, To and Contact are written for the source the responder saw, not
// taken from the request. The X-Seen headers echo that source and the three request values as hex.
// Returns the length, or 0 when out overflowed or the response would be longer than the request.
std::size_t formatAlgResponse(const AlgRequest& request, const Endpoint& source,
                              AlgResponseText& out) {
  EndpointText sourceBuffer;
  const std::string_view sourceText = endpointText(source, sourceBuffer);
  TextWriter writer(out);
  writer.text("SIP/2.0 200 OK\r\n");
  writer.text("Via: ");
  writeVia(writer, sourceText, request.token);
  writer.text("\r\nFrom: ");
  writeFrom(writer, sourceText, request.token);
  writer.text("\r\nTo: ");
  writeResponseTo(writer, sourceText, request.token);
  writer.text("\r\nCall-ID: ");
  writeCallId(writer, request.token);
  writer.text("\r\n");
  header(writer, "CSeq", kCSeqValue);
  writer.text("Contact: ");
  writeContact(writer, sourceText, request.token);
  writer.text("\r\n");
  // The source echo must arrive whole, since parseAlgResponse builds every downstream expectation
  // from it.
  echo(writer, "X-Seen-Source", sourceText);
  echo(writer, "X-Seen-Via", request.via);
  echo(writer, "X-Seen-From", request.from);
  echo(writer, "X-Seen-Contact", request.contact);
  // Tells the check that the other methods are answered too (a responder
  // without it answers only this); where an IPv6 source and long echoes
  // leave no room for it, it is left out.
  constexpr std::string_view kEnd = "Content-Length: 0\r\n\r\n";
  // Allow is added only if it and the 21-byte end still fit the request's size. For example, with
  // a 1000-byte request and 950 bytes written, 950 + 34 + 21 = 1005 is too much, so only the end
  // is written, giving 971.
  if (writer.size() + kAllowHeader.size() + kEnd.size() <= request.size) writer.text(kAllowHeader);
  writer.text(kEnd);
  // Even without Allow the response can outgrow the request; then the result is 0 and no length.
  if (writer.overflowed() || writer.size() > request.size) return 0;
  return writer.size();
}

// True when any upstream check reports rewritten; an empty list gives false.
bool AlgResult::upstreamRewritten() const {
  return std::any_of(upstream.begin(), upstream.end(),
                     [](const HeaderCheck& check) { return check.rewritten(); });
}

// The same rule, for the headers that came back.
bool AlgResult::downstreamRewritten() const {
  return std::any_of(downstream.begin(), downstream.end(),
                     [](const HeaderCheck& check) { return check.rewritten(); });
}

// The Call-ID must carry sent.token, all four echoes must parse, and the source echo must be whole
// endpoint text. Downstream pairs values rebuilt for the echoed source with the response's own
// headers; missing headers are left empty.
std::optional<AlgResult> parseAlgResponse(const AlgRequestText& sent,
                                          std::span<const std::uint8_t> datagram) {
  // Room for a helper to lengthen each of the four headers it rewrites.
  constexpr std::size_t kMaxArriving =
      kMaxAlgResponseSize + kAllowHeader.size() + 4 * kMaxEndpointText;
  // The limit is the largest answer, plus the Allow header, plus room for four rewritten headers
  // to grow by up to kMaxEndpointText bytes each.
  if (datagram.size() > kMaxArriving) return std::nullopt;
  SipMessage message(asText(datagram));
  if (message.startLine() != "SIP/2.0 200 OK") return std::nullopt;

  enum Field {
    kVia,
    kFrom,
    kTo,
    kContact,
    kCallId,
    kSource,
    kSeenVia,
    kSeenFrom,
    kSeenContact,
    kAllow,
    kFields
  };
  constexpr std::array<std::string_view, kFields> kNames = {
      "Via",           "From",       "To",          "Contact",        "Call-ID",
      "X-Seen-Source", "X-Seen-Via", "X-Seen-From", "X-Seen-Contact", "Allow"};
  std::array<std::optional<std::string_view>, kFields> values;
  while (const std::optional<SipHeader> line = message.nextHeader()) {
    for (std::size_t field = 0; field < kFields; ++field) {
      if (!sameName(line->name, kNames[field])) continue;
      if (values[field]) return std::nullopt;
      values[field] = line->value;
    }
  }
  // An absent or unreadable Call-ID gives an empty optional, which never equals sent.token, so
  // answers to another probe are dropped.
  if (message.malformed() || !values[kCallId] || callIdToken(*values[kCallId]) != sent.token) {
    return std::nullopt;
  }
  std::array<Echo, 4> echoes;
  // kSource + i relies on kSource, kSeenVia, kSeenFrom and kSeenContact being consecutive in
  // Field. A missing echo rejects the response.
  for (std::size_t i = 0; i < echoes.size(); ++i) {
    const std::optional<std::string_view> value = values[kSource + i];
    std::optional<Echo> parsed;
    if (value) parsed = parseEcho(*value);
    if (!parsed) return std::nullopt;
    echoes[i] = std::move(*parsed);
  }
  if (echoes[0].cut || !isEndpointText(echoes[0].value)) return std::nullopt;

  AlgResult result;
  result.source = echoes[0].value;
  // A missing Allow compares unequal, so answersMethods is false.
  result.answersMethods = values[kAllow] == kAllowValue;
  result.upstream = {{"Via", sent.via, std::move(echoes[1].value), echoes[1].cut},
                     {"From", sent.from, std::move(echoes[2].value), echoes[2].cut},
                     {"Contact", sent.contact, std::move(echoes[3].value), echoes[3].cut}};
  const auto arrived = [&](Field field) -> std::optional<std::string> {
    if (!values[field]) return std::nullopt;
    return std::string(*values[field]);
  };
  // Expected values are rebuilt from the echoed source and the token with the writers the
  // responder uses.
  result.downstream = {
      {"Via", valueText(writeVia, result.source, sent.token), arrived(kVia)},
      {"From", valueText(writeFrom, result.source, sent.token), arrived(kFrom)},
      {"To", valueText(writeResponseTo, result.source, sent.token), arrived(kTo)},
      {"Contact", valueText(writeContact, result.source, sent.token), arrived(kContact)}};
  return result;
}

// ---- the other methods ------------------------------------------------------

namespace {

// kSeenNames, kSeenHeaders and kRequestHeaders are all indexed by SeenField and must keep its
// order. kSeenNames labels each HeaderCheck.
constexpr std::array<std::string_view, kSeenFields> kSeenNames = {
    "request line",   "Via", "From", "To", "Contact", "Call-ID", "CSeq",
    "Content-Length", "o=",  "c=",   "m="};
// The echo headers, by SeenField.
constexpr std::array<std::string_view, kSeenFields> kSeenHeaders = {
    "X-Seen-Line",    "X-Seen-Via",     "X-Seen-From", "X-Seen-To",
    "X-Seen-Contact", "X-Seen-Call-ID", "X-Seen-CSeq", "X-Seen-Content-Length",
    "X-Seen-Sdp-o",   "X-Seen-Sdp-c",   "X-Seen-Sdp-m"};
// Entries are empty for the request line and the SDP lines, which are not headers and are filled
// elsewhere.
constexpr std::array<std::string_view, kSeenFields> kRequestHeaders = {
    "", "Via", "From", "To", "Contact", "Call-ID", "CSeq", "Content-Length", "", "", ""};
constexpr std::string_view kSdpType = "application/sdp";
// Used for both the INVITE's m= line and the m= value recorded as sent, so the two agree.
constexpr std::string_view kCodecs = " RTP/AVP 0 8 9 101";

std::size_t at(SeenField field) { return static_cast<std::size_t>(field); }

// Anything but kInvite maps to REGISTER, kUnparsable included.
std::string_view methodWord(AlgMethod method) {
  return method == AlgMethod::kInvite ? "INVITE" : "REGISTER";
}

// Dots and colons swapped for characters no address text has, blanks for
// characters that are none, and back: the same function both ways.
char swapped(char c) {
  switch (c) {
    case '.':
      return '!';
    case '!':
      return '.';
    case ':':
      return '|';
    case '|':
      return ':';
    // No blank either, which the header's trimming would take off the end.
    case ' ':
      return '_';
    case '_':
      return ' ';
    case '\t':
      return '~';
    case '~':
      return '\t';
    default:
      return c;
  }
}

std::string unswapped(std::string_view text) {
  std::string plain(text);
  for (char& c : plain) c = swapped(c);
  return plain;
}

// "X-Seen-Name: <length> <swapped text of at most `cap` bytes>"
void swappedEcho(TextWriter& out, std::string_view name, std::string_view value,
                 std::size_t cap = kMaxEchoedValue) {
  // cap may be below kMaxEchoedValue, so formatAlgMethodResponse can shorten echoes until the
  // response fits. The stated length always stays the full value's size.
  out.text(name);
  out.text(": ");
  out.decimal(static_cast<std::uint32_t>(value.size()));
  out.put(' ');
  for (char c : value.substr(0, cap)) out.put(swapped(c));
  out.text("\r\n");
}

// Cut anywhere up to kMaxEchoedValue bytes: the responder cuts shorter
// where a long response would not fit.
std::optional<Echo> parseSwappedEcho(std::string_view text) {
  TextReader reader(text);
  const std::optional<std::uint32_t> length = reader.decimal();
  if (!length) return std::nullopt;
  // An empty value's echo ends in the blank, which the header lost.
  if (reader.atEnd()) return Echo{"", *length > 0, *length};
  if (!reader.literal(" ")) return std::nullopt;
  // For example, "30 abc" gives the value "abc", cut true and size 30. More echoed bytes than the
  // stated length, or more than kMaxEchoedValue, rejects.
  const std::size_t echoed = reader.rest().size();
  if (echoed > *length || echoed > kMaxEchoedValue) return std::nullopt;
  return Echo{unswapped(reader.rest()), echoed < *length, *length};
}

// "dorodurur-alg-<token>@<anything>": a helper may rewrite what follows the @.
std::optional<AlgToken> methodCallIdToken(std::string_view value) {
  TextReader reader(value);
  if (!reader.literal(kCallIdPrefix)) return std::nullopt;
  const std::optional<AlgToken> token = reader.hex64();
  // Unlike callIdToken, this needs an @ and at least one character after it.
  if (!token || !reader.literal("@") || reader.atEnd()) return std::nullopt;
  return token;
}

// "m=audio <port> ...": the port, when it is one.
std::optional<std::uint16_t> mediaPortOf(std::string_view line) {
  TextReader reader(line);
  if (!reader.literal("m=audio ")) return std::nullopt;
  const std::optional<std::uint32_t> port = reader.decimal();
  // For example, "m=audio 4000 RTP/AVP 0" gives 4000. A port over 65535, or no blank after the
  // digits, gives none.
  if (!port || *port > 65535 || !reader.literal(" ")) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

// The first o=, c= and m= lines of an SDP body, by SeenField; false when a
// line has a byte other than printable ASCII or a tab (no SDP has), which
// would end up in an echo.
bool findSdpLines(std::string_view body,
                  std::array<std::optional<std::string_view>, kSeenFields>& lines) {
  constexpr std::array<std::pair<std::string_view, SeenField>, 3> kLines = {
      {{"o=", SeenField::kOrigin}, {"c=", SeenField::kConnection}, {"m=", SeenField::kMedia}}};
  // Splits the body on CRLF, and a last line without CRLF is still read. An empty body fills
  // nothing and returns true.
  while (!body.empty()) {
    const std::size_t end = body.find("\r\n");
    const std::string_view line = body.substr(0, end);
    if (!std::all_of(line.begin(), line.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); })) {
      return false;
    }
    for (const auto& [prefix, field] : kLines) {
      // Only the first line of each kind is kept, but later lines still pass the byte check above.
      if (line.starts_with(prefix) && !lines[at(field)]) lines[at(field)] = line;
    }
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 2);
  }
  return true;
}

// The values both sides write, given the endpoint and its address alone.
struct Places {
  // address is the bare address, without brackets or port. ipv6 picks IP6 over IP4 in the SDP
  // lines.
  std::string_view endpoint;
  std::string_view address;
  bool ipv6 = false;
};

// The OPTIONS Via plus ";rport", used alike in the request, the response and the expected values.
std::string methodVia(const Places& places, AlgToken token) {
  return valueText(writeVia, places.endpoint, token) + ";rport";
}

// The OPTIONS Call-ID followed by @ and the bare address, the part methodCallIdToken lets change.
std::string methodCallId(const Places& places, AlgToken token) {
  std::array<char, kMaxEchoedValue> buffer;
  TextWriter out(buffer);
  writeCallId(out, token);
  out.put('@');
  out.text(places.address);
  return {buffer.data(), out.size()};
}

std::string sdpOrigin(const Places& places) {
  return std::string("o=dorodurur 1 1 IN ") + (places.ipv6 ? "IP6 " : "IP4 ") +
         std::string(places.address);
}

std::string sdpConnection(const Places& places) {
  return std::string("c=IN ") + (places.ipv6 ? "IP6 " : "IP4 ") + std::string(places.address);
}

// attributes go after the m= line's CRLF and must bring their own line end.
std::string sdpBody(const Places& places, std::uint16_t mediaPort, std::string_view codecs,
                    std::string_view attributes) {
  return "v=0\r\n" + sdpOrigin(places) + "\r\ns=-\r\n" + sdpConnection(places) +
         "\r\nt=0 0\r\nm=audio " + std::to_string(mediaPort) + std::string(codecs) + "\r\n" +
         std::string(attributes);
}

// The SDP answer of the response: the source's address, and the port that
// arrived (0, a refused stream, without one).
std::string sdpAnswer(const Places& places, std::optional<std::uint16_t> mediaPort) {
  return sdpBody(places, mediaPort.value_or(0), " RTP/AVP 0", "");
}

// Gives the same m= line that sdpAnswer writes, so the check can compare it with the answer that
// arrives.
std::string sdpMediaLine(std::optional<std::uint16_t> mediaPort) {
  return "m=audio " + std::to_string(mediaPort.value_or(0)) + " RTP/AVP 0";
}

bool isIpv6Endpoint(std::string_view endpoint) { return endpoint.starts_with("["); }

// The address part of endpoint text: "a.b.c.d" or the IPv6 between brackets.
std::string_view addressOf(std::string_view endpoint) {
  const std::size_t colon = endpoint.rfind(':');
  std::string_view address = endpoint.substr(0, colon);
  if (isIpv6Endpoint(address)) address = address.substr(1, address.size() - 2);
  return address;
}

}  // namespace

// Every value is first stored in sent by SeenField, and the datagram is then assembled from those
// same strings, so the record and the bytes agree. kUnparsable goes out as a REGISTER with no
// CSeq.
AlgMethodRequestText formatAlgMethodRequest(AlgMethod method, const Endpoint& local,
                                            const Endpoint& server, AlgToken token,
                                            std::uint16_t mediaPort) {
  EndpointText localBuffer;
  EndpointText addressBuffer;
  EndpointText serverBuffer;
  const Places places{endpointText(local, localBuffer), addressText(local.address, addressBuffer),
                      local.family() == Family::kIpv6};
  const std::string_view serverText = endpointText(server, serverBuffer);
  const bool invite = method == AlgMethod::kInvite;

  AlgMethodRequestText request;
  request.method = method;
  request.token = token;
  // A REGISTER carries no SDP, so its recorded media port is 0.
  request.mediaPort = invite ? mediaPort : 0;
  auto& sent = request.sent;
  // A registrar's URI is its domain; an INVITE's is the callee. A REGISTER's
  // To is the address of record, here the phone's own address.
  sent[at(SeenField::kLine)] = std::string(methodWord(method)) +
                               (invite ? " sip:dorodurur@" : " sip:") + std::string(serverText) +
                               " SIP/2.0";
  sent[at(SeenField::kVia)] = methodVia(places, token);
  sent[at(SeenField::kFrom)] = valueText(writeFrom, places.endpoint, token);
  // An INVITE's To names the server; a REGISTER's To is the same text as its Contact.
  sent[at(SeenField::kTo)] = invite ? "<sip:dorodurur@" + std::string(serverText) + ">"
                                    : valueText(writeContact, places.endpoint, token);
  sent[at(SeenField::kContact)] = valueText(writeContact, places.endpoint, token);
  sent[at(SeenField::kCallId)] = methodCallId(places, token);
  // Left empty for kUnparsable, so no CSeq is written, and later no CSeq check is made.
  if (method != AlgMethod::kUnparsable)
    sent[at(SeenField::kCSeq)] = "1 " + std::string(methodWord(method));
  const std::string body =
      invite ? sdpBody(places, mediaPort, kCodecs, "a=rtpmap:101 telephone-event/8000\r\n") : "";
  // Counted from the body that is actually appended: "0" for a REGISTER.
  sent[at(SeenField::kContentLength)] = std::to_string(body.size());
  // Only an INVITE records o=, c= and m= as sent, so only its upstream checks include them.
  if (invite) {
    sent[at(SeenField::kOrigin)] = sdpOrigin(places);
    sent[at(SeenField::kConnection)] = sdpConnection(places);
    sent[at(SeenField::kMedia)] = "m=audio " + std::to_string(mediaPort) + std::string(kCodecs);
  }

  std::string text = *sent[at(SeenField::kLine)] + "\r\n";
  const auto add = [&text](std::string_view name, std::string_view value) {
    text += std::string(name) + ": " + std::string(value) + "\r\n";
  };
  add("Via", *sent[at(SeenField::kVia)]);
  add("Max-Forwards", "70");
  add("From", *sent[at(SeenField::kFrom)]);
  add("To", *sent[at(SeenField::kTo)]);
  add("Call-ID", *sent[at(SeenField::kCallId)]);
  if (sent[at(SeenField::kCSeq)]) add("CSeq", *sent[at(SeenField::kCSeq)]);
  add("Contact", *sent[at(SeenField::kContact)]);
  if (invite) {
    add("Content-Type", kSdpType);
  } else {
    add("Expires", "60");
  }
  // Padding, so that the response is never larger than what asked for it.
  const std::string end =
      "\r\nContent-Length: " + *sent[at(SeenField::kContentLength)] + "\r\n\r\n";
  text += "X-Padding: ";
  // An IPv6 INVITE is padded to kAlgInviteRequestSize6, and every other request to
  // kAlgRequestSize.
  const std::size_t size = invite && places.ipv6 ? kAlgInviteRequestSize6 : kAlgRequestSize;
  // For example, with 300 bytes of text, a 25-byte end, a 400-byte body and a target of 1000, 275
  // x's are added. Text already too long is sent without padding.
  if (text.size() + end.size() + body.size() < size) {
    text.append(size - text.size() - end.size() - body.size(), 'x');
  }
  // The end's leading CRLF closes the X-Padding line, and the body follows the blank line.
  request.datagram = text + end + body;
  return request;
}

// Accepts an INVITE or REGISTER of request size with a well-formed request line and each known
// header at most once. The required headers must be present, and the Call-ID must carry a token
// and an @ part. Values are kept by SeenField, exactly as they arrived, for echoing.
std::optional<AlgMethodRequest> parseAlgMethodRequest(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kMinAlgRequestSize || datagram.size() > kMaxAlgRequestSize) {
    return std::nullopt;
  }
  SipMessage message(asText(datagram));
  AlgMethodRequest request;
  TextReader requestLine(message.startLine());
  if (requestLine.literal("INVITE sip:")) {
    request.method = AlgMethod::kInvite;
  } else if (!requestLine.literal("REGISTER sip:")) {
    return std::nullopt;
  }
  const std::optional<std::string_view> uri = requestLine.until(' ');
  if (!uri || uri->empty() || requestLine.rest() != "SIP/2.0") return std::nullopt;
  request.seen[at(SeenField::kLine)] = message.startLine();

  std::size_t lines = 0;
  while (const std::optional<SipHeader> line = message.nextHeader()) {
    if (++lines > kMaxAlgHeaderLines) return std::nullopt;
    for (std::size_t field = 0; field < kSeenFields; ++field) {
      // Skipping empty names keeps any header out of the request-line and SDP slots.
      if (kRequestHeaders[field].empty() || !sameName(line->name, kRequestHeaders[field])) continue;
      if (request.seen[field]) return std::nullopt;  // twice: which one would count?
      request.seen[field] = line->value;
    }
  }
  if (message.malformed()) return std::nullopt;
  // CSeq is the one known header that may be missing; it is handled below.
  for (const SeenField required :
       {SeenField::kVia, SeenField::kFrom, SeenField::kTo, SeenField::kCallId, SeenField::kContact,
        SeenField::kContentLength}) {
    if (!request.seen[at(required)]) return std::nullopt;
  }
  const std::optional<AlgToken> token = methodCallIdToken(*request.seen[at(SeenField::kCallId)]);
  if (!token) return std::nullopt;
  request.token = *token;
  // CSeq must be "1 " and then the method word of the request line. For example, an INVITE with "1
  // REGISTER" is rejected.
  if (const auto& cseq = request.seen[at(SeenField::kCSeq)]) {
    TextReader reader(*cseq);
    if (!reader.literal("1 ") || reader.rest() != methodWord(request.method)) return std::nullopt;
  } else {
    // Only a REGISTER may lack CSeq, and it is then marked kUnparsable.
    if (request.method != AlgMethod::kRegister) return std::nullopt;
    request.method = AlgMethod::kUnparsable;
  }
  // The body size as it arrived, echoed as X-Seen-Body so the check can compare it with the
  // Content-Length.
  request.bodySize = message.body().size();
  // Runs for every method; a byte that is not printable ASCII or a tab rejects the request.
  if (!findSdpLines(message.body(), request.seen)) return std::nullopt;
  // mediaPort stays empty when there is no m= line or its port cannot be read.
  if (const auto& media = request.seen[at(SeenField::kMedia)])
    request.mediaPort = mediaPortOf(*media);
  request.size = datagram.size();
  return request;
}

namespace {

// Writes the whole answer with each echo cut at cap. Returns its length, or 0 when out overflowed
// or the answer would be longer than the request.
std::size_t formatWithCap(const AlgMethodRequest& request, const Endpoint& source,
                          AlgMethodResponseText& out, std::optional<std::uint16_t> pinholeFrom,
                          std::size_t cap) {
  EndpointText sourceBuffer;
  EndpointText addressBuffer;
  const Places places{endpointText(source, sourceBuffer),
                      addressText(source.address, addressBuffer), source.family() == Family::kIpv6};
  const bool invite = request.method == AlgMethod::kInvite;
  TextWriter writer(out);
  writer.text("SIP/2.0 200 OK\r\n");
  header(writer, "Via", methodVia(places, request.token));
  header(writer, "From", valueText(writeFrom, places.endpoint, request.token));
  header(writer, "To", valueText(writeResponseTo, places.endpoint, request.token));
  header(writer, "Call-ID", methodCallId(places, request.token));
  // The unparsable request's answer has one: a helper drops a response
  // without, and this answer says only that the request got through.
  writer.text("CSeq: 1 ");
  writer.text(methodWord(request.method));
  writer.text("\r\n");
  header(writer, "Contact", valueText(writeContact, places.endpoint, request.token));
  if (invite) header(writer, "Content-Type", kSdpType);
  swappedEcho(writer, "X-Seen-Source", places.endpoint);
  for (std::size_t field = 0; field < kSeenFields; ++field) {
    // Only fields the request had are echoed. An absent field writes no header, which the check
    // reads as not arrived.
    if (request.seen[field]) swappedEcho(writer, kSeenHeaders[field], *request.seen[field], cap);
  }
  // X-Media-From appears only for an INVITE, and only when a port is supplied.
  if (invite && pinholeFrom) {
    writer.text("X-Media-From: ");
    writer.decimal(*pinholeFrom);
    writer.text("\r\n");
  }
  writer.text("X-Seen-Body: ");
  writer.decimal(static_cast<std::uint32_t>(request.bodySize));
  writer.text("\r\n");
  // An INVITE gets an SDP answer with the source's address and the media port that arrived; the
  // other methods get no body.
  const std::string body = invite ? sdpAnswer(places, request.mediaPort) : "";
  writer.text("Content-Length: ");
  writer.decimal(static_cast<std::uint32_t>(body.size()));
  writer.text("\r\n\r\n");
  writer.text(body);
  if (writer.overflowed() || writer.size() > request.size) return 0;
  return writer.size();
}

}  // namespace

// Tries caps of kMaxEchoedValue, 64, 40 and 24 bytes in turn, each with a fresh TextWriter over
// out, and returns the first non-zero length. 0 means even 24-byte echoes do not fit.
std::size_t formatAlgMethodResponse(const AlgMethodRequest& request, const Endpoint& source,
                                    AlgMethodResponseText& out,
                                    std::optional<std::uint16_t> pinholeFrom) {
  // The addresses come early in each value, the token late: a shorter echo
  // still holds what a helper rewrites.
  for (const std::size_t cap :
       {kMaxEchoedValue, std::size_t{64}, std::size_t{40}, std::size_t{24}}) {
    if (const std::size_t size = formatWithCap(request, source, out, pinholeFrom, cap)) {
      return size;
    }
  }
  return 0;
}

// True when any upstream check reports rewritten; an empty list gives false.
bool AlgMethodResult::upstreamRewritten() const {
  return std::any_of(upstream.begin(), upstream.end(),
                     [](const HeaderCheck& check) { return check.rewritten(); });
}

// The same rule, for the downstream checks.
bool AlgMethodResult::downstreamRewritten() const {
  return std::any_of(downstream.begin(), downstream.end(),
                     [](const HeaderCheck& check) { return check.rewritten(); });
}

// The Call-ID must carry sent.token, and the source and body echoes must be present and readable.
// Upstream gets one HeaderCheck per value that was sent. Downstream compares the response's own
// headers, and for an INVITE its SDP answer, with values rebuilt from the echoed source.
std::optional<AlgMethodResult> parseAlgMethodResponse(const AlgMethodRequestText& sent,
                                                      std::span<const std::uint8_t> datagram) {
  // Room for a helper to lengthen what it rewrites.
  constexpr std::size_t kMaxArriving = kMaxAlgRequestSize + 8 * kMaxEndpointText;
  // The limit is the largest request plus room for eight rewritten values to grow by up to
  // kMaxEndpointText bytes each.
  if (datagram.size() > kMaxArriving) return std::nullopt;
  SipMessage message(asText(datagram));
  if (message.startLine() != "SIP/2.0 200 OK") return std::nullopt;

  // The response's own headers a helper rewrites, then the echoes.
  constexpr std::array<std::string_view, 6> kOwn = {"Via",     "From",    "To",
                                                    "Contact", "Call-ID", "Content-Length"};
  std::array<std::optional<std::string_view>, kOwn.size()> own;
  std::array<std::optional<std::string_view>, kSeenFields> echoed;
  std::optional<std::string_view> seenSource;
  std::optional<std::string_view> seenBody;
  std::optional<std::string_view> mediaFrom;
  // Fills slot the first time a header is seen; a second sight returns false and rejects the
  // response.
  const auto once = [](std::optional<std::string_view>& slot, std::string_view value) {
    if (slot) return false;
    slot = value;
    return true;
  };
  while (const std::optional<SipHeader> line = message.nextHeader()) {
    bool fine = true;
    for (std::size_t i = 0; i < kOwn.size(); ++i) {
      if (sameName(line->name, kOwn[i])) fine = once(own[i], line->value);
    }
    for (std::size_t field = 0; field < kSeenFields; ++field) {
      if (sameName(line->name, kSeenHeaders[field])) fine = once(echoed[field], line->value);
    }
    if (sameName(line->name, "X-Seen-Source")) fine = once(seenSource, line->value);
    if (sameName(line->name, "X-Seen-Body")) fine = once(seenBody, line->value);
    if (sameName(line->name, "X-Media-From")) fine = once(mediaFrom, line->value);
    if (!fine) return std::nullopt;
  }
  // Unlike parseAlgResponse, any text after the @ is allowed, since it holds an address that may
  // be rewritten.
  if (message.malformed() || !own[4] || methodCallIdToken(*own[4]) != sent.token || !seenSource ||
      !seenBody) {
    return std::nullopt;
  }
  const std::optional<Echo> source = parseSwappedEcho(*seenSource);
  // Every downstream expectation is built from this echo, so it must be whole endpoint text.
  if (!source || source->cut || !isEndpointText(source->value)) return std::nullopt;
  TextReader bodyReader(*seenBody);
  const std::optional<std::uint32_t> bodySize = bodyReader.decimal();
  if (!bodySize || !bodyReader.atEnd()) return std::nullopt;

  AlgMethodResult result;
  result.source = source->value;
  if (mediaFrom) {
    TextReader reader(*mediaFrom);
    const std::optional<std::uint32_t> port = reader.decimal();
    // When present, X-Media-From must be a bare decimal port no greater than 65535.
    if (!port || *port > 65535 || !reader.atEnd()) return std::nullopt;
    result.pinholeFrom = static_cast<std::uint16_t>(*port);
  }
  std::array<std::optional<Echo>, kSeenFields> arrived;
  for (std::size_t field = 0; field < kSeenFields; ++field) {
    if (!echoed[field]) continue;
    arrived[field] = parseSwappedEcho(*echoed[field]);
    if (!arrived[field]) return std::nullopt;
  }
  for (std::size_t field = 0; field < kSeenFields; ++field) {
    if (!sent.sent[field]) continue;
    // Fields never sent get no check. A sent field with no echo keeps arrived empty: the responder
    // did not see that header.
    HeaderCheck check{kSeenNames[field], *sent.sent[field], std::nullopt, false};
    if (arrived[field]) {
      check.arrived = arrived[field]->value;
      check.cut = arrived[field]->cut;
      check.arrivedSize = arrived[field]->size;
    }
    result.upstream.push_back(std::move(check));
  }
  const auto& length = arrived[at(SeenField::kContentLength)];
  // True only when the echoed Content-Length is whole and equals the size the responder measured.
  // For example, if the SDP grew from 300 to 304 bytes while Content-Length still said 300, it is
  // false.
  result.upstreamLengthOk = length && !length->cut && length->value == std::to_string(*bodySize);
  if (const auto& media = arrived[at(SeenField::kMedia)]) {
    result.mediaPort = mediaPortOf(media->value);
  }

  // The address and family come from the echoed text here, while the responder took them from an
  // Endpoint.
  const Places places{result.source, addressOf(result.source), isIpv6Endpoint(result.source)};
  const auto seen = [](const std::optional<std::string_view>& value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return std::string(*value);
  };
  result.downstream = {
      {"Via", methodVia(places, sent.token), seen(own[0])},
      {"From", valueText(writeFrom, places.endpoint, sent.token), seen(own[1])},
      {"To", valueText(writeResponseTo, places.endpoint, sent.token), seen(own[2])},
      {"Contact", valueText(writeContact, places.endpoint, sent.token), seen(own[3])},
      {"Call-ID", methodCallId(places, sent.token), seen(own[4])}};
  const std::string_view body = message.body();
  if (sent.method == AlgMethod::kInvite) {
    std::array<std::optional<std::string_view>, kSeenFields> answer;
    if (!findSdpLines(body, answer)) return std::nullopt;
    result.downstream.push_back({"o=", sdpOrigin(places), seen(answer[at(SeenField::kOrigin)])});
    result.downstream.push_back(
        {"c=", sdpConnection(places), seen(answer[at(SeenField::kConnection)])});
    // Expects the port the responder saw, or 0 when it saw none.
    result.downstream.push_back(
        {"m=", sdpMediaLine(result.mediaPort), seen(answer[at(SeenField::kMedia)])});
  }
  // A plain flag rather than an optional length: GCC 12 at -O2 takes the
  // optional's comparison for a read of an unset value.
  result.downstreamLengthOk = false;
  if (own[5]) {
    TextReader reader(*own[5]);
    const std::optional<std::uint32_t> length = reader.decimal();
    // Compared with the body that actually arrived. A missing or non-decimal Content-Length leaves
    // the flag false.
    result.downstreamLengthOk = length && reader.atEnd() && *length == body.size();
  }
  return result;
}

namespace {
constexpr std::string_view kMediaPrefix = "DARED MEDIA ";
}  // namespace

// parseMediaProbe accepts only this prefix and the token's hex, in a datagram of exactly
// kMediaProbeSize bytes.
void formatMediaProbe(AlgToken token, MediaProbeText& out) {
  TextWriter writer(out);
  writer.text(kMediaPrefix);
  writer.hex64(token);
}

std::optional<AlgToken> parseMediaProbe(std::span<const std::uint8_t> datagram) {
  // Any other size is rejected before any byte is read.
  if (datagram.size() != kMediaProbeSize) return std::nullopt;
  TextReader reader(asText(datagram));
  if (!reader.literal(kMediaPrefix)) return std::nullopt;
  const std::optional<AlgToken> token = reader.hex64();
  if (!token || !reader.atEnd()) return std::nullopt;
  return token;
}

}  // namespace probe
