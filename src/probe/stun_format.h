#pragma once
// STUN's Binding messages (RFC 8489), with the attributes of NAT behaviour
// discovery (RFC 5780): what the check sends to a STUN server, and the
// reading of what comes back. What comes back is from an untrusted server:
// every length is checked against the datagram before it is read, and a
// message that breaks a rule is refused whole, with the rule named.
//
//   header     type (2), length of the attributes (2), magic cookie 0x2112A442,
//              transaction id (12)
//   attribute  type (2), length (2), value padded to a multiple of 4
//
// A Binding request carries CHANGE-REQUEST when it asks for the answer from
// another address or port, and always FINGERPRINT, the last attribute.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "probe/ip_address.h"

namespace probe {

inline constexpr std::uint16_t kStunDefaultPort = 3478;
inline constexpr std::uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr std::size_t kStunHeaderSize = 20;

using StunTransactionId = std::array<std::uint8_t, 12>;

enum class StunClass : std::uint8_t { kRequest, kIndication, kSuccess, kError };

// What a Binding request asks the server to change for its answer.
struct StunChange {
  bool address = false;
  bool port = false;
  friend bool operator==(const StunChange&, const StunChange&) = default;
};

struct StunMessage {
  StunClass kind = StunClass::kRequest;
  std::uint16_t method = 0;  // 1: Binding
  StunTransactionId id{};
  std::optional<Endpoint> xorMapped;       // XOR-MAPPED-ADDRESS
  std::optional<Endpoint> mapped;          // MAPPED-ADDRESS, of older servers
  std::optional<Endpoint> otherAddress;    // OTHER-ADDRESS (CHANGED-ADDRESS of older ones)
  std::optional<Endpoint> responseOrigin;  // RESPONSE-ORIGIN
  std::optional<StunChange> change;        // CHANGE-REQUEST
  std::optional<int> errorCode;            // ERROR-CODE, 300..699
  bool fingerprint = false;                // a FINGERPRINT came, and it was right
  // Comprehension-required attributes (types below 0x8000) this reader does
  // not know: a success answer with any of them is no answer (RFC 8489,
  // section 6.3.3).
  std::vector<std::uint16_t> unknownRequired;

  // XOR-MAPPED-ADDRESS, else MAPPED-ADDRESS.
  std::optional<Endpoint> mappedAddress() const { return xorMapped ? xorMapped : mapped; }
};

// Why a datagram is no STUN message that can be read.
enum class StunFault : std::uint8_t {
  kNone,
  kTooShort,          // shorter than the header
  kNotStun,           // the top two bits, or the magic cookie, say another protocol
  kBadLength,         // the header's length is not the rest, or not a multiple of 4
  kAttributeOverrun,  // an attribute's length, padded, runs past the message
  kBadAttribute,      // an attribute the reader knows has the wrong shape
  kBadFingerprint,    // FINGERPRINT does not match the message
  kAfterFingerprint,  // an attribute follows FINGERPRINT
};

struct StunParse {
  std::optional<StunMessage> message;  // set when fault is kNone
  StunFault fault = StunFault::kNone;
};

// A Binding request with this id, CHANGE-REQUEST when change asks for
// anything, and FINGERPRINT.
std::string formatStunBindingRequest(const StunTransactionId& id, StunChange change = {});

// A Binding success answer (XOR-MAPPED-ADDRESS, OTHER-ADDRESS when given,
// FINGERPRINT): what a server writes, for the tests' peers and seeds.
std::string formatStunBindingSuccess(const StunTransactionId& id, const Endpoint& mapped,
                                     const std::optional<Endpoint>& otherAddress = std::nullopt);

StunParse parseStunMessage(std::span<const std::uint8_t> datagram);

// The fault's words, for a finding: "" for kNone.
std::string_view stunFaultText(StunFault fault);

// FINGERPRINT's value for the bytes before it (CRC-32 of them, xor 0x5354554e).
std::uint32_t stunFingerprint(std::span<const std::uint8_t> bytes);

}  // namespace probe
