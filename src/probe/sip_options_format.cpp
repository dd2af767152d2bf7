/*
 * Builds the OPTIONS request text and reads what comes back. formatSipOptions takes its Via, From,
 * To, Call-ID and CSeq values from copiedHeadersOf, so a caller can compare them with the copies a
 * response carries. parseSipResponse walks the lines with SipMessage, maps compact names to long
 * ones and keeps only the headers the check reads. parseSipVia splits one Via value into its
 * parts, and frameSipMessage finds where the first message ends in a stream buffer by running
 * SipMessage over the headers alone.
 */
#include "probe/sip_options_format.h"

#include <charconv>

#include "probe/sip_message.h"

namespace probe {

namespace {

constexpr std::string_view kCrLf = "\r\n";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

template <typename Number>
std::optional<Number> decimal(std::string_view text) {
  Number value{};
  // Nine digits at most keeps any accepted value within int. from_chars must consume the whole
  // text, so "12a" fails, and a value too large for Number, such as 70000 for uint16_t, gives an
  // error and nullopt.
  if (text.empty() || text.size() > 9) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The long name for a compact one; the name itself otherwise.
std::string_view longName(std::string_view name) {
  if (name.size() != 1) return name;
  // OR-ing 0x20 lowers an ASCII letter, so "V" and "v" both give Via; any other single-character
  // name comes back unchanged.
  switch (name[0] | 0x20) {
    case 'v':
      return "Via";
    case 'f':
      return "From";
    case 't':
      return "To";
    case 'i':
      return "Call-ID";
    case 'l':
      return "Content-Length";
    default:
      return name;
  }
}

// The first of a header's comma-separated values, commas in quotes or
// angle brackets left alone.
std::string_view firstValue(std::string_view value) {
  bool quoted = false;
  int angle = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Inside quotes nothing else counts, so a '<' or ',' there changes neither angle nor the
    // split.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '<') ++angle;
    // A '>' with no open '<' is ignored, which keeps angle from going below zero.
    if (c == '>' && angle > 0) --angle;
    // For "\"a,b\" <sip:x,y>, c" the split comes at the comma before c and gives "\"a,b\"
    // <sip:x,y>".
    if (c == ',' && angle == 0) return trim(value.substr(0, i));
  }
  // With no top-level comma the whole value is returned; nextHeader has already trimmed its
  // blanks.
  return value;
}

// Sets a single-valued header; false when it was there already.
bool setOnce(std::optional<std::string>& field, std::string_view value) {
  if (field) return false;
  field = std::string(value);
  return true;
}

std::optional<int> statusOf(std::string_view line, std::string& reason) {
  constexpr std::string_view kVersion = "SIP/2.0 ";
  if (line.substr(0, kVersion.size()) != kVersion) return std::nullopt;
  line.remove_prefix(kVersion.size());
  const std::optional<int> status = decimal<int>(line.substr(0, 3));
  // The length test rejects a status line that ends after fewer than three digits.
  if (!status || line.substr(0, 3).size() != 3 || *status < 100 || *status > 699) {
    return std::nullopt;
  }
  line.remove_prefix(3);
  // "SIP/2.0 2000" is refused here: the first three digits are followed by '0' rather than a blank
  // or the end of the line.
  if (!line.empty() && line.front() != ' ') return std::nullopt;
  reason = std::string(trim(line));
  return status;
}

}  // namespace

std::string_view viaTransportName(SipTransport transport) {
  switch (transport) {
    case SipTransport::kUdp:
      return "UDP";
    case SipTransport::kTcp:
      return "TCP";
    case SipTransport::kTls:
      return "TLS";
  }
  // Reached only for a value outside the three enumerators; it falls back to UDP.
  return "UDP";
}

SipCopiedHeaders copiedHeadersOf(const SipOptionsRequest& request) {
  // The one token goes into the branch, the From tag and the Call-ID; the bare rport parameter
  // asks the server to report the source port it saw.
  return {"SIP/2.0/" + std::string(viaTransportName(request.transport)) + " " + request.local +
              ";branch=z9hG4bK" + request.token + ";rport",
          "<sip:dorodurur@" + request.local + ">;tag=" + request.token, "<" + request.toUri + ">",
          "dorodurur-sip-" + request.token, "1 OPTIONS"};
}

std::string formatSipOptions(const SipOptionsRequest& request) {
  const SipCopiedHeaders headers = copiedHeadersOf(request);
  // UDP adds no Contact parameter; TCP and TLS name their transport.
  const std::string_view contactTransport = request.transport == SipTransport::kUdp ? ""
                                            : request.transport == SipTransport::kTcp
                                                ? ";transport=tcp"
                                                : ";transport=tls";
  std::string text = "OPTIONS " + request.requestUri + " SIP/2.0\r\n";
  text += "Via: " + headers.via + "\r\n";
  text += "Max-Forwards: 70\r\n";
  text += "From: " + headers.from + "\r\n";
  text += "To: " + headers.to + "\r\n";
  text += "Call-ID: " + headers.callId + "\r\n";
  text += "CSeq: " + headers.cseq + "\r\n";
  text += "Contact: <sip:dorodurur@" + request.local + std::string(contactTransport) + ">\r\n";
  text += "Accept: application/sdp\r\n";
  text += "User-Agent: dorodurur-check\r\n";
  const std::string_view tail = "Content-Length: 0\r\n\r\n";
  constexpr std::string_view kPadding = "X-Padding: ";
  // Example: if the headers plus tail come to 400 bytes, padded is 400 + 11 + 2 = 413, and padTo
  // 500 adds 87 'x'. Any padTo below 413 adds nothing, because even an empty X-Padding line would
  // overshoot it.
  const std::size_t bare = text.size() + tail.size();
  const std::size_t padded = bare + kPadding.size() + kCrLf.size();
  if (request.padTo >= padded) {
    text += kPadding;
    text.append(request.padTo - padded, 'x');
    text += kCrLf;
  }
  // Content-Length and the empty line close the headers, so the padding line has to come before
  // them.
  text += tail;
  return text;
}

std::optional<SipResponse> parseSipResponse(std::string_view bytes) {
  // The size is checked before any line is split.
  if (bytes.size() > kMaxSipResponse) return std::nullopt;
  SipMessage message(bytes);
  SipResponse response;
  // Malformed at this point means there is no usable start line.
  if (message.malformed()) return std::nullopt;
  const std::optional<int> status = statusOf(message.startLine(), response.reason);
  if (!status) return std::nullopt;
  response.status = *status;
  std::optional<std::string> contentLength, server, userAgent;
  while (const std::optional<SipHeader> header = message.nextHeader()) {
    const std::string_view name = longName(header->name);
    // once stays true for the headers that may repeat: Via, Allow and any other name.
    bool once = true;
    if (sameName(name, "Via")) {
      // Only the first Via header counts, and only its first value; later Via lines are read but
      // dropped.
      if (response.via.empty()) response.via = firstValue(header->value);
    } else if (sameName(name, "From")) {
      once = setOnce(response.from, header->value);
    } else if (sameName(name, "To")) {
      once = setOnce(response.to, header->value);
    } else if (sameName(name, "Call-ID")) {
      once = setOnce(response.callId, header->value);
    } else if (sameName(name, "CSeq")) {
      once = setOnce(response.cseq, header->value);
    } else if (sameName(name, "Content-Length")) {
      once = setOnce(contentLength, header->value);
    } else if (sameName(name, "Server")) {
      once = setOnce(server, header->value);
    } else if (sameName(name, "User-Agent")) {
      once = setOnce(userAgent, header->value);
    } else if (sameName(name, "Allow")) {
      // Allow may come in several lines: one list.
      if (!response.allow.empty()) response.allow += ", ";
      response.allow += header->value;
    }
    // A single-valued header seen twice rejects the whole response.
    if (!once) return std::nullopt;
  }
  // The loop also ends on a broken line; this check tells that apart from the empty line.
  if (message.malformed()) return std::nullopt;
  if (contentLength) {
    response.contentLength = decimal<std::size_t>(*contentLength);
    // When present, Content-Length must equal the body's exact size. Without it, any body is
    // accepted.
    if (!response.contentLength || *response.contentLength != message.body().size()) {
      return std::nullopt;
    }
  }
  // Server is preferred; User-Agent is used only when Server is absent.
  response.server = server ? *server : userAgent.value_or("");
  return response;
}

std::optional<SipVia> parseSipVia(std::string_view value) {
  SipVia via;
  const std::size_t blank = value.find_first_of(" \t");
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view protocol = value.substr(0, blank);
  constexpr std::string_view kPrefix = "SIP/2.0/";
  // The prefix compares without regard to case, and at least one transport character must follow
  // it.
  if (protocol.size() <= kPrefix.size() || !sameName(protocol.substr(0, kPrefix.size()), kPrefix)) {
    return std::nullopt;
  }
  via.transport = std::string(protocol.substr(kPrefix.size()));
  std::string_view rest = trim(value.substr(blank));
  const std::size_t semicolon = rest.find(';');
  via.sentBy = std::string(trim(rest.substr(0, semicolon)));
  if (via.sentBy.empty()) return std::nullopt;
  // The protocol and sent-by are rejoined with a single blank, whatever blanks separated them.
  via.withoutAdded = std::string(protocol) + " " + via.sentBy;
  rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view parameter = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t equals = parameter.find('=');
    const std::string_view name = trim(parameter.substr(0, equals));
    const std::optional<std::string_view> argument =
        equals == std::string_view::npos ? std::nullopt
                                         : std::optional(trim(parameter.substr(equals + 1)));
    if (sameName(name, "received")) {
      // received needs a non-empty value and may appear only once.
      if (!argument || argument->empty() || via.received) return std::nullopt;
      via.received = std::string(*argument);
    } else if (sameName(name, "rport")) {
      // A bare rport leaves rport empty. A value of 0, a non-number or a second valued rport
      // rejects the Via.
      if (argument) {
        const std::optional<std::uint16_t> port = decimal<std::uint16_t>(*argument);
        if (!port || *port == 0 || via.rport) return std::nullopt;
        via.rport = port;
      }
    } else {
      // Other parameters are kept trimmed and in order. Both received and rport, bare or valued,
      // are left out.
      via.withoutAdded += ';';
      via.withoutAdded.append(parameter);
    }
  }
  return via;
}

SipFrame frameSipMessage(std::string_view buffered, std::size_t limit) {
  const std::size_t headersEnd = buffered.find("\r\n\r\n");
  if (headersEnd == std::string_view::npos) {
    // With no header end yet, a buffer already at limit can never hold a whole message.
    return {buffered.size() >= limit ? SipFrame::State::kTooLarge : SipFrame::State::kIncomplete,
            0};
  }
  // The size includes the empty line that ends the headers.
  const std::size_t headersSize = headersEnd + 4;
  if (headersSize > limit) return {SipFrame::State::kTooLarge, 0};
  // Only the headers are parsed, so body bytes cannot be read as header lines.
  SipMessage message(buffered.substr(0, headersSize));
  std::optional<std::size_t> length;
  while (const std::optional<SipHeader> header = message.nextHeader()) {
    if (!sameName(longName(header->name), "Content-Length")) continue;
    // A second Content-Length makes the message ambiguous, so it is refused.
    if (length) return {SipFrame::State::kMalformed, 0};
    length = decimal<std::size_t>(header->value);
    if (!length) return {SipFrame::State::kMalformed, 0};
  }
  if (message.malformed() || !length) return {SipFrame::State::kMalformed, 0};
  // headersSize <= limit here, so the subtraction cannot wrap. With limit 65536 and 300 bytes of
  // headers, the body may be up to 65236 bytes.
  if (*length > limit - headersSize) return {SipFrame::State::kTooLarge, 0};
  const std::size_t size = headersSize + *length;
  if (buffered.size() < size) return {SipFrame::State::kIncomplete, 0};
  // size covers headers and body; any bytes after it belong to the next message.
  return {SipFrame::State::kComplete, size};
}

}  // namespace probe
