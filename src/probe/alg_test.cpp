/*
 * Builds, answers and checks a SIP OPTIONS exchange that shows whether something on the path
 * rewrites SIP headers. The check's request carries its local endpoint and a token in Via, From
 * and Contact. The responder answers 200 OK with headers written from the source it saw, and
 * echoes that source and the Via, From and Contact values that arrived, each as a length plus hex.
 * checkAlgResponse compares what was sent with those echoes (upstream). It also compares the
 * headers the responder would write for the reported source with what arrived (downstream). Both
 * sides use the same write* helpers, so the check can rebuild the responder's headers byte for
 * byte, and the Call-ID token ties a response to its request.
 */
#include "probe/alg_test.h"

#include <algorithm>

#include "probe/sip_message.h"
#include "probe/text_reader.h"
#include "probe/text_writer.h"

namespace probe {

namespace {

constexpr std::string_view kCallIdPrefix = "dorodurur-alg-";
constexpr std::string_view kUser = "<sip:dorodurur@";
constexpr std::string_view kCSeqValue = "1 OPTIONS";

// The values our own headers carry; the check and the responder write them
// alike, so the check knows exactly what the responder sent.
void writeVia(TextWriter& out, std::string_view endpoint, AlgToken token) {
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

// Runs one of the write* helpers into a kMaxEchoedValue buffer and copies out only what was
// written; the static_assert below keeps the longest Via within it, and From and Contact are
// always shorter than Via.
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
  out.text(name);
  out.text(": ");
  // The full length goes first even when only the first kMaxEchoedValue bytes follow as hex, so
  // parseEcho can tell a cut value from a short one.
  out.decimal(static_cast<std::uint32_t>(value.size()));
  out.put(' ');
  out.hexBytes(value.substr(0, kMaxEchoedValue));
  out.text("\r\n");
}

// Accepts only the exact Call-ID the check writes: the prefix, a hex64 token and nothing after it;
// any other text yields nullopt, which never equals a sent token.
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
};

// Inverse of echo: the hex must decode to exactly min(length, kMaxEchoedValue) bytes, so a length
// of 10 needs 10 decoded bytes, and only a length above the limit sets cut.
std::optional<Echo> parseEcho(std::string_view text) {
  TextReader reader(text);
  const std::optional<std::uint32_t> length = reader.decimal();
  if (!length || !reader.literal(" ")) return std::nullopt;
  std::optional<std::string> value = decodeHex(reader.rest());
  if (!value || value->size() != std::min<std::size_t>(*length, kMaxEchoedValue)) {
    return std::nullopt;
  }
  return Echo{std::move(*value), *length > kMaxEchoedValue};
}

// Views the datagram's bytes as characters without copying, so the view is good only while the
// datagram is.
std::string_view asText(std::span<const std::uint8_t> datagram) {
  return {reinterpret_cast<const char*>(datagram.data()), datagram.size()};
}

}  // namespace

// 12 and 15 are the lengths of "SIP/2.0/UDP " and ";branch=z9hG4bK", so even the longest Via
// writeVia can produce is echoed without being cut.
static_assert(12 + kMaxEndpointText + 15 + kHex64Digits <= kMaxEchoedValue,
              "our own Via is echoed whole");

// Keeps the Via, From and Contact values apart from the datagram, so checkAlgResponse can compare
// them with what the responder reports seeing.
AlgRequestText buildAlgRequest(const Endpoint& local, const Endpoint& server, AlgToken token) {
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
  out.text(kPadding);
  while (out.size() < kAlgRequestSize - kEnd.size()) out.put('x');
  out.text(kEnd);
  request.datagram.assign(buffer.data(), out.size());
  return request;
}

// Strict reader: size within bounds, start line "OPTIONS sip:<non-empty uri> SIP/2.0", at most
// kMaxAlgHeaderLines header lines, each of the seven named headers exactly once, no body, and the
// fixed Call-ID shape, CSeq and Content-Length values.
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
    // Counts every header line, named or not, so a long run of unknown headers still ends the
    // parse.
    if (++lines > kMaxAlgHeaderLines) return std::nullopt;
    for (std::size_t field = 0; field < kFields; ++field) {
      if (!sameName(line->name, kNames[field])) continue;
      if (values[field]) return std::nullopt;  // twice: which one would count?
      values[field] = line->value;
    }
  }
  if (message.malformed() || !message.body().empty()) return std::nullopt;
  // To must be present, though its value is not passed on.
  if (std::any_of(values.begin(), values.end(), [](const auto& value) { return !value; })) {
    return std::nullopt;
  }
  const std::optional<AlgToken> token = callIdToken(*values[kCallId]);
  if (!token || *values[kCSeq] != kCSeqValue || *values[kContentLength] != "0") return std::nullopt;
  // The datagram's size goes along so the response can be held to it.
  return AlgRequest{*token, *values[kVia], *values[kFrom], *values[kContact], datagram.size()};
}

// Writes the 200 OK from the source the responder saw rather than from the request's headers, then
// echoes that source and the request's Via, From and Contact.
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
  echo(writer, "X-Seen-Source", sourceText);
  echo(writer, "X-Seen-Via", request.via);
  echo(writer, "X-Seen-From", request.from);
  echo(writer, "X-Seen-Contact", request.contact);
  writer.text("Content-Length: 0\r\n\r\n");
  // A response that overflowed or would be larger than its request yields 0 instead of a length.
  if (writer.overflowed() || writer.size() > request.size) return 0;
  return writer.size();
}

bool AlgResult::upstreamRewritten() const {
  return std::any_of(upstream.begin(), upstream.end(),
                     [](const HeaderCheck& check) { return check.rewritten(); });
}

bool AlgResult::downstreamRewritten() const {
  return std::any_of(downstream.begin(), downstream.end(),
                     [](const HeaderCheck& check) { return check.rewritten(); });
}

// Accepts a response only if it starts "SIP/2.0 200 OK", names no watched header twice and carries
// the sent token in its Call-ID; header order does not matter.
std::optional<AlgResult> checkAlgResponse(const AlgRequestText& sent,
                                          std::span<const std::uint8_t> datagram) {
  // Room for a helper to lengthen each of the four headers it rewrites.
  constexpr std::size_t kMaxArriving = kMaxAlgResponseSize + 4 * kMaxEndpointText;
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
    kFields
  };
  constexpr std::array<std::string_view, kFields> kNames = {
      "Via",           "From",       "To",          "Contact",       "Call-ID",
      "X-Seen-Source", "X-Seen-Via", "X-Seen-From", "X-Seen-Contact"};
  std::array<std::optional<std::string_view>, kFields> values;
  while (const std::optional<SipHeader> line = message.nextHeader()) {
    for (std::size_t field = 0; field < kFields; ++field) {
      if (!sameName(line->name, kNames[field])) continue;
      if (values[field]) return std::nullopt;
      values[field] = line->value;
    }
  }
  // A missing Call-ID, or one callIdToken rejects, compares unequal to sent.token and drops the
  // response.
  if (message.malformed() || !values[kCallId] || callIdToken(*values[kCallId]) != sent.token) {
    return std::nullopt;
  }
  std::array<Echo, 4> echoes;
  for (std::size_t i = 0; i < echoes.size(); ++i) {
    // kSource + i walks kSource, kSeenVia, kSeenFrom and kSeenContact, so those four must stay
    // adjacent and in this order in Field; a missing or malformed echo drops the response.
    const std::optional<std::string_view> value = values[kSource + i];
    std::optional<Echo> parsed;
    if (value) parsed = parseEcho(*value);
    if (!parsed) return std::nullopt;
    echoes[i] = std::move(*parsed);
  }
  // The source must arrive whole and in endpoint form, since the downstream values are rebuilt
  // from it.
  if (echoes[0].cut || !isEndpointText(echoes[0].value)) return std::nullopt;

  AlgResult result;
  result.source = echoes[0].value;
  // Upstream: each value the check sent against what the responder says arrived, with its cut
  // flag.
  result.upstream = {{"Via", sent.via, std::move(echoes[1].value), echoes[1].cut},
                     {"From", sent.from, std::move(echoes[2].value), echoes[2].cut},
                     {"Contact", sent.contact, std::move(echoes[3].value), echoes[3].cut}};
  // A header the response lacks stays nullopt rather than an empty string, keeping absent apart
  // from empty.
  const auto arrived = [&](Field field) -> std::optional<std::string> {
    if (!values[field]) return std::nullopt;
    return std::string(*values[field]);
  };
  // Downstream: the responder's headers rebuilt with the same writers from the source it reported,
  // against what actually arrived here.
  result.downstream = {
      {"Via", valueText(writeVia, result.source, sent.token), arrived(kVia)},
      {"From", valueText(writeFrom, result.source, sent.token), arrived(kFrom)},
      {"To", valueText(writeResponseTo, result.source, sent.token), arrived(kTo)},
      {"Contact", valueText(writeContact, result.source, sent.token), arrived(kContact)}};
  return result;
}

}  // namespace probe
