/*
 * Formats and parses the NAT behaviour request and its multi-line answer, and keeps a responder's
 * endpoint list sorted by role. Enum values map to wire words through small Named tables searched
 * linearly both ways: nameOf throws for a value without a name, valueOf returns nullopt for an
 * unknown word. askedRole turns an ask into a role relative to the reached one, and isConsistent
 * uses it so that formatNatAnswer refuses, and parseNatAnswer rejects, any answer whose outcome
 * disagrees with the endpoint list. The parser reads line by line through lineOf and fieldOf and
 * requires endpoint lines in strictly increasing role order.
 */
#include "probe/nat_format.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "probe/text_reader.h"
#include "probe/text_writer.h"

namespace probe {

namespace {

constexpr std::string_view kRequestPrefix = "DARED NAT ";
constexpr std::string_view kAnswerPrefix = "NAT ";
constexpr char kPadding = '.';

// A value paired with its wire spelling; the tables below serve both formatting and parsing.
template <typename Value>
struct Named {
  Value value;
  std::string_view name;
};

constexpr std::array kAskNames = {
    Named<NatAsk>{NatAsk::kReached, "reached"},
    Named<NatAsk>{NatAsk::kOtherPort, "other-port"},
    Named<NatAsk>{NatAsk::kOtherAddress, "other-address"},
    Named<NatAsk>{NatAsk::kOtherAddressAndPort, "other-address-port"},
};
constexpr std::array kOutcomeNames = {
    Named<NatOutcome>{NatOutcome::kSent, "sent"},
    Named<NatOutcome>{NatOutcome::kAbsent, "absent"},
};
// No address name contains '-', which roleOf relies on to split a role at its first dash.
constexpr std::array kAddressRoleNames = {
    Named<AddressRole>{AddressRole::kPrimary, "primary"},
    Named<AddressRole>{AddressRole::kAlternate, "alternate"},
};
constexpr std::array kPortRoleNames = {
    Named<PortRole>{PortRole::kMain, "main"},
    Named<PortRole>{PortRole::kAlternate, "alternate"},
};

// Throws for a value missing from the table, such as an enum made from an out-of-range integer.
template <typename Value, std::size_t N>
std::string_view nameOf(const std::array<Named<Value>, N>& names, Value value) {
  for (const Named<Value>& named : names) {
    if (named.value == value) return named.name;
  }
  throw std::invalid_argument("a value without a name");
}

// Exact, case-sensitive match; nullopt for any other word.
template <typename Value, std::size_t N>
std::optional<Value> valueOf(const std::array<Named<Value>, N>& names, std::string_view name) {
  for (const Named<Value>& named : names) {
    if (named.name == name) return named.value;
  }
  return std::nullopt;
}

// Writes the two names joined by '-', e.g. "alternate-main".
void writeRole(TextWriter& out, EndpointRole role) {
  out.text(nameOf(kAddressRoleNames, role.address));
  out.put('-');
  out.text(nameOf(kPortRoleNames, role.port));
}

// "primary-main": the address role's name has no '-', so the first one
// splits them.
std::optional<EndpointRole> roleOf(std::string_view text) {
  // "alternate-main" has its dash at 9: "alternate" is the address role, "main" the port role; no
  // dash, or either half unknown, gives nullopt.
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<AddressRole> address = valueOf(kAddressRoleNames, text.substr(0, dash));
  const std::optional<PortRole> port = valueOf(kPortRoleNames, text.substr(dash + 1));
  if (!address || !port) return std::nullopt;
  return EndpointRole{*address, *port};
}

// The local buffer lives until the text has been written out.
void writeEndpoint(TextWriter& out, const Endpoint& endpoint) {
  EndpointText text;
  out.text(endpointText(endpoint, text));
}

// A line up to its CR LF; nullopt when there is no CR LF.
std::optional<std::string_view> lineOf(TextReader& reader) {
  // The line ends at the first CR, which must be followed by LF; a bare CR or no CR fails.
  const std::optional<std::string_view> line = reader.until('\r');
  if (!line || !reader.literal("\n")) return std::nullopt;
  return line;
}

// What follows `keyword ` on a line of its own.
std::optional<std::string_view> fieldOf(TextReader& reader, std::string_view keyword) {
  // The keyword must be followed by exactly one space: "source" alone or "sources …" are rejected.
  const std::optional<std::string_view> line = lineOf(reader);
  if (!line || !line->starts_with(keyword) || line->size() == keyword.size() ||
      (*line)[keyword.size()] != ' ') {
    return std::nullopt;
  }
  return line->substr(keyword.size() + 1);
}

// A consistent answer: the endpoint reached is listed, and the asked one is
// listed exactly when the answer says it sent from there.
bool isConsistent(const NatAnswer& answer) {
  // E.g. reached primary-main and ask other-port: primary-alternate must be listed for "sent" and
  // absent for "absent"; with kReached the asked role is the reached one, so only "sent" can pass.
  const bool askedListed =
      answer.endpoints.find(askedRole(answer.reached, answer.request.ask)).has_value();
  return answer.endpoints.find(answer.reached).has_value() &&
         askedListed == (answer.outcome == NatOutcome::kSent);
}

std::string_view asText(std::span<const std::uint8_t> datagram) {
  return {reinterpret_cast<const char*>(datagram.data()), datagram.size()};
}

AddressRole otherAddress(AddressRole role) {
  return role == AddressRole::kPrimary ? AddressRole::kAlternate : AddressRole::kPrimary;
}

PortRole otherPort(PortRole role) {
  return role == PortRole::kMain ? PortRole::kAlternate : PortRole::kMain;
}

}  // namespace

EndpointRole askedRole(EndpointRole reached, NatAsk ask) {
  switch (ask) {
    case NatAsk::kReached:
      return reached;
    case NatAsk::kOtherPort:
      return {reached.address, otherPort(reached.port)};
    case NatAsk::kOtherAddress:
      return {otherAddress(reached.address), reached.port};
    case NatAsk::kOtherAddressAndPort:
      return {otherAddress(reached.address), otherPort(reached.port)};
  }
  // Reached only for a NatAsk outside the four enumerators.
  return reached;
}

bool ServerEndpoints::add(EndpointRole role, const Endpoint& endpoint) {
  // Refused when all kMaxServerEndpoints slots are used or the role is already present.
  if (count_ == items_.size() || find(role)) return false;
  // Kept in the order of the roles: the answer lists them so, one spelling.
  auto* const at = std::find_if(items_.begin(), items_.begin() + count_,
                                [role](const ServerEndpoint& item) { return role < item.role; });
  // Shifts the tail one slot right; count_ below the capacity guarantees the slot. E.g. adding
  // primary-alternate to [primary-main, alternate-main] moves alternate-main to index 2.
  std::move_backward(at, items_.begin() + count_, items_.begin() + count_ + 1);
  *at = {role, endpoint};
  ++count_;
  return true;
}

// Linear search over the filled slots only.
std::optional<Endpoint> ServerEndpoints::find(EndpointRole role) const {
  for (const ServerEndpoint& item : all()) {
    if (item.role == role) return item.endpoint;
  }
  return std::nullopt;
}

// Padded with '.' to kNatRequestSize, so the longest answer is never larger than the request.
void formatNatRequest(const NatRequest& request, NatRequestText& out) {
  TextWriter writer(out);
  writer.text(kRequestPrefix);
  writer.text(nameOf(kAskNames, request.ask));
  writer.put(' ');
  writer.hex64(request.token);
  writer.text("\r\n");
  while (writer.size() < out.size()) writer.put(kPadding);
}

std::size_t formatNatAnswer(const NatAnswer& answer, NatAnswerText& out) {
  // Throws before writing anything.
  if (!isConsistent(answer)) throw std::invalid_argument("not an answer a responder sends");
  TextWriter writer(out);
  writer.text(kAnswerPrefix);
  writer.hex64(answer.request.token);
  writer.put(' ');
  writer.text(nameOf(kAskNames, answer.request.ask));
  writer.put(' ');
  writer.text(nameOf(kOutcomeNames, answer.outcome));
  writer.text("\r\nsource ");
  writeEndpoint(writer, answer.source);
  writer.text("\r\nreached ");
  writeRole(writer, answer.reached);
  writer.text("\r\n");
  // add keeps the list in role order, which is the order parseNatAnswer requires.
  for (const ServerEndpoint& item : answer.endpoints.all()) {
    writer.text("endpoint ");
    writeRole(writer, item.role);
    writer.put(' ');
    writeEndpoint(writer, item.endpoint);
    writer.text("\r\n");
  }
  return writer.size();
}

std::optional<NatRequest> parseNatRequest(std::span<const std::uint8_t> datagram) {
  // Only the exact padded size is accepted.
  if (datagram.size() != kNatRequestSize) return std::nullopt;
  TextReader reader(asText(datagram));
  if (!reader.literal(kRequestPrefix)) return std::nullopt;
  const std::optional<std::string_view> askName = reader.until(' ');
  if (!askName) return std::nullopt;
  const std::optional<NatAsk> ask = valueOf(kAskNames, *askName);
  const std::optional<NatToken> token = reader.hex64();
  // The ask word and the token are checked together; either unknown rejects the request.
  if (!ask || !token || !reader.literal("\r\n")) return std::nullopt;
  if (reader.rest().find_first_not_of(kPadding) != std::string_view::npos) return std::nullopt;
  return NatRequest{*ask, *token};
}

std::optional<NatAnswer> parseNatAnswer(std::span<const std::uint8_t> datagram) {
  // Only an upper bound: the answer's length depends on its endpoints.
  if (datagram.size() > kMaxNatAnswerSize) return std::nullopt;
  TextReader reader(asText(datagram));
  NatAnswer answer;
  if (!reader.literal(kAnswerPrefix)) return std::nullopt;
  const std::optional<NatToken> token = reader.hex64();
  if (!token || !reader.literal(" ")) return std::nullopt;
  answer.request.token = *token;
  const std::optional<std::string_view> askName = reader.until(' ');
  // The outcome word is the rest of the first line, up to its CR LF.
  const std::optional<std::string_view> outcomeName = lineOf(reader);
  if (!askName || !outcomeName) return std::nullopt;
  const std::optional<NatAsk> ask = valueOf(kAskNames, *askName);
  const std::optional<NatOutcome> outcome = valueOf(kOutcomeNames, *outcomeName);
  if (!ask || !outcome) return std::nullopt;
  answer.request.ask = *ask;
  answer.outcome = *outcome;

  const std::optional<std::string_view> sourceText = fieldOf(reader, "source");
  if (!sourceText) return std::nullopt;
  const std::optional<Endpoint> source = parseEndpoint(*sourceText);
  const std::optional<std::string_view> reachedText = fieldOf(reader, "reached");
  if (!source || !reachedText) return std::nullopt;
  const std::optional<EndpointRole> reached = roleOf(*reachedText);
  if (!reached) return std::nullopt;
  answer.source = *source;
  answer.reached = *reached;

  // Every remaining line must be an endpoint line; trailing text without CR LF fails in fieldOf.
  while (!reader.atEnd()) {
    const std::optional<std::string_view> item = fieldOf(reader, "endpoint");
    if (!item) return std::nullopt;
    const std::size_t blank = item->find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::optional<EndpointRole> role = roleOf(item->substr(0, blank));
    const std::optional<Endpoint> endpoint = parseEndpoint(item->substr(blank + 1));
    // In the order of the roles, each once.
    const std::span<const ServerEndpoint> listed = answer.endpoints.all();
    // Each role must sort strictly after the last one listed, so duplicates and misordering fail;
    // add also fails at a ninth endpoint.
    if (!role || !endpoint || (!listed.empty() && !(listed.back().role < *role)) ||
        !answer.endpoints.add(*role, *endpoint)) {
      return std::nullopt;
    }
  }
  // Checked only once all endpoints are read, since the reached and asked roles may be listed
  // anywhere.
  if (!isConsistent(answer)) return std::nullopt;
  return answer;
}

}  // namespace probe
