#pragma once
// The behaviour request, for telling how a NAT maps and filters: does the
// mapping, and does what the NAT lets back in, depend on the remote address
// and port?
//
// The responder has up to two addresses (primary and alternate) with up to
// two ports each (main and alternate). The check asks one endpoint to answer
// from the endpoint the request reached, from the other port, the other
// address, or both; the answer says which source the responder saw, which
// endpoint was reached, and lists all of the responder's endpoints, so the
// first answer tells the check where the others are.
//
//   request  "DARED NAT <ask> <token>" CR LF, then '.' up to kNatRequestSize
//   answer   "NAT <token> <ask> <outcome>" CR LF
//            "source <address:port the responder saw>" CR LF
//            "reached <role>" CR LF
//            "endpoint <role> <address:port>" CR LF, once for each endpoint
//
// <token> is 16 lower-case hex digits. <outcome> is "sent" (the answer
// leaves from the asked endpoint) or "absent" (the responder has no such
// endpoint; the answer leaves from the one reached, so that the check can
// tell "not measured" from "filtered"). Endpoints are written as in the
// probe reply, listed in the order of their roles, each role once. The
// request is padded so that the longest answer (IPv6, kMaxServerEndpoints
// endpoints) is never larger than it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "probe/endpoint_text.h"
#include "probe/ip_address.h"

namespace probe {

// Which of a responder's addresses, and which of that address's ports, an
// endpoint is. More ports per address take a new PortRole and its name.
enum class AddressRole : std::uint8_t { kPrimary, kAlternate };
enum class PortRole : std::uint8_t { kMain, kAlternate };

struct EndpointRole {
  AddressRole address = AddressRole::kPrimary;
  PortRole port = PortRole::kMain;
  friend auto operator<=>(const EndpointRole&, const EndpointRole&) = default;
};

// Which endpoint is to answer, seen from the one the request reached.
enum class NatAsk : std::uint8_t { kReached, kOtherPort, kOtherAddress, kOtherAddressAndPort };

// The role that ask names, from the role reached.
EndpointRole askedRole(EndpointRole reached, NatAsk ask);

// Two addresses with room for four ports each.
inline constexpr std::size_t kMaxServerEndpoints = 8;

struct ServerEndpoint {
  EndpointRole role;
  Endpoint endpoint;
  friend bool operator==(const ServerEndpoint&, const ServerEndpoint&) = default;
};

// A responder's endpoints, in the order of their roles, each role once; no
// allocation.
class ServerEndpoints {
 public:
  // False (and nothing added) when the role is there already or the list is
  // full.
  bool add(EndpointRole role, const Endpoint& endpoint);
  std::optional<Endpoint> find(EndpointRole role) const;
  std::span<const ServerEndpoint> all() const { return {items_.data(), count_}; }
  std::size_t size() const { return count_; }

  friend bool operator==(const ServerEndpoints&, const ServerEndpoints&) = default;

 private:
  std::array<ServerEndpoint, kMaxServerEndpoints> items_{};
  std::size_t count_ = 0;
};

using NatToken = std::uint64_t;

struct NatRequest {
  NatAsk ask = NatAsk::kReached;
  NatToken token = 0;
  friend bool operator==(const NatRequest&, const NatRequest&) = default;
};

enum class NatOutcome : std::uint8_t {
  kSent,    // from the asked endpoint
  kAbsent,  // there is no such endpoint: from the one reached
};

struct NatAnswer {
  NatRequest request;
  NatOutcome outcome = NatOutcome::kSent;
  Endpoint source;  // as the responder saw it: what the NAT mapped
  EndpointRole reached;
  ServerEndpoints endpoints;  // the reached one among them

  // The role of the endpoint the answer leaves from.
  EndpointRole sender() const {
    return outcome == NatOutcome::kSent ? askedRole(reached, request.ask) : reached;
  }
  friend bool operator==(const NatAnswer&, const NatAnswer&) = default;
};

// "NAT " token ask outcome, "source " endpoint, "reached " role, and the
// endpoint lines, each at its longest with its CR LF.
inline constexpr std::size_t kMaxNatAskName = 18;     // "other-address-port"
inline constexpr std::size_t kMaxRoleName = 19;       // "alternate-alternate"
inline constexpr std::size_t kMaxNatOutcomeName = 6;  // "absent"
inline constexpr std::size_t kMaxNatAnswerSize =
    (4 + 16 + 1 + kMaxNatAskName + 1 + kMaxNatOutcomeName + 2) + (7 + kMaxEndpointText + 2) +
    (8 + kMaxRoleName + 2) + kMaxServerEndpoints * (9 + kMaxRoleName + 1 + kMaxEndpointText + 2);
inline constexpr std::size_t kNatRequestSize = 800;
// One datagram for one, never larger: also on the wire, where both carry the
// same headers.
static_assert(kMaxNatAnswerSize <= kNatRequestSize);

using NatRequestText = std::array<char, kNatRequestSize>;
using NatAnswerText = std::array<char, kMaxNatAnswerSize>;

void formatNatRequest(const NatRequest& request, NatRequestText& out);
// The number of bytes written. Throws std::invalid_argument when answer is
// not one a responder sends: the reached role not among the endpoints, the
// asked role among them for kAbsent, missing from them for kSent.
std::size_t formatNatAnswer(const NatAnswer& answer, NatAnswerText& out);

// Strict: nullopt for anything but the exact shapes above (the request at
// exactly kNatRequestSize bytes, every padding byte a '.'; the answer with
// its endpoints in order, the reached and, when sent, the asked one among
// them, and when absent, the asked one not).
std::optional<NatRequest> parseNatRequest(std::span<const std::uint8_t> datagram);
std::optional<NatAnswer> parseNatAnswer(std::span<const std::uint8_t> datagram);

}  // namespace probe
