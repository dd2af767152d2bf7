/*
 * Builds STUN Binding requests and success answers byte by byte, and parses a datagram into a
 * StunMessage or a named fault. header leaves the length at zero, each attribute call rewrites it,
 * and addFingerprint must come last because its CRC covers everything before it. Parsing checks
 * the header, then walks the attributes in order. It checks FINGERPRINT against the bytes before
 * it and hands every other attribute to take, which keeps the first of each kind. Addresses of the
 * XOR kinds are xored with a mask made of the cookie and the transaction id.
 */
#include "probe/stun_format.h"

#include <zlib.h>

#include <algorithm>

namespace probe {

namespace {

constexpr std::uint16_t kBinding = 0x0001;

// The attributes this reader knows.
constexpr std::uint16_t kMappedAddress = 0x0001;
constexpr std::uint16_t kChangeRequest = 0x0003;
constexpr std::uint16_t kSourceAddress = 0x0004;   // RFC 3489's, ignored
constexpr std::uint16_t kChangedAddress = 0x0005;  // RFC 3489's OTHER-ADDRESS
constexpr std::uint16_t kErrorCode = 0x0009;
constexpr std::uint16_t kUnknownAttributes = 0x000A;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::uint16_t kPadding = 0x0026;
constexpr std::uint16_t kResponsePort = 0x0027;
constexpr std::uint16_t kResponseOrigin = 0x802B;
constexpr std::uint16_t kOtherAddress = 0x802C;
constexpr std::uint16_t kFingerprint = 0x8028;

constexpr std::uint32_t kFingerprintXor = 0x5354554e;
constexpr std::uint8_t kChangeAddressFlag = 0x04;
constexpr std::uint8_t kChangePortFlag = 0x02;
constexpr std::uint8_t kFamilyIpv4 = 0x01;
constexpr std::uint8_t kFamilyIpv6 = 0x02;

// Big-endian, with no bounds check here: each caller must have made sure that at + 1 lies inside
// bytes.
std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{read16(bytes, at)} << 16 | read16(bytes, at + 2);
}

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value >> 16));
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The 16 bytes an address is xored with: the cookie, then the transaction id
// (IPv4 takes the first four).
std::array<std::uint8_t, 16> xorMask(const StunTransactionId& id) {
  std::array<std::uint8_t, 16> mask{};
  // Puts the cookie's bytes most significant first: i = 0 takes bits 31..24 and i = 3 takes bits
  // 7..0, the order they have in the header.
  for (int i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>(kStunMagicCookie >> (24 - 8 * i));
  std::copy(id.begin(), id.end(), mask.begin() + 4);
  return mask;
}

std::string header(std::uint16_t type, const StunTransactionId& id) {
  std::string out;
  put16(out, type);
  put16(out, 0);  // filled in as the attributes are added
  put32(out, kStunMagicCookie);
  out.append(id.begin(), id.end());
  return out;
}

// Appends the type, the unpadded length and the value, then zero padding to a multiple of 4. A
// 5-byte value gets (4 - 1) % 4 = 3 bytes of padding, and a 4-byte value gets (4 - 0) % 4 = 0.
void attribute(std::string& message, std::uint16_t type, const std::string& value) {
  put16(message, type);
  put16(message, static_cast<std::uint16_t>(value.size()));
  message += value;
  message.append((4 - value.size() % 4) % 4, '\0');
  // The header's length is counted again from the whole message after every attribute, padding
  // included, so no running total is kept.
  const std::size_t length = message.size() - kStunHeaderSize;
  message[2] = static_cast<char>(length >> 8);
  message[3] = static_cast<char>(length & 0xFF);
}

// Without xorId the mask is all zeros and the port's xor is 0, so the bytes pass through
// unchanged.
std::string addressValue(const Endpoint& endpoint, const std::optional<StunTransactionId>& xorId) {
  const std::array<std::uint8_t, 16> mask =
      xorId ? xorMask(*xorId) : std::array<std::uint8_t, 16>{};
  std::string value;
  value.push_back('\0');
  value.push_back(static_cast<char>(endpoint.address.isIpv4() ? kFamilyIpv4 : kFamilyIpv6));
  put16(value, static_cast<std::uint16_t>(endpoint.port ^ (xorId ? kStunMagicCookie >> 16 : 0)));
  // An IPv4 address is the last four of the 16 stored bytes, and it meets the mask's first four,
  // which are the cookie alone.
  const std::size_t first = endpoint.address.isIpv4() ? 12 : 0;
  for (std::size_t i = first; i < 16; ++i) {
    value.push_back(static_cast<char>(endpoint.address.bytes[i] ^ mask[i - first]));
  }
  return value;
}

void addFingerprint(std::string& message) {
  // The length in the header counts FINGERPRINT itself before the CRC is
  // taken over it.
  const std::size_t length = message.size() + 8 - kStunHeaderSize;
  message[2] = static_cast<char>(length >> 8);
  message[3] = static_cast<char>(length & 0xFF);
  std::string value;
  put32(value, stunFingerprint(bytesOf(message)));
  // attribute appends exactly 8 bytes here: a 4-byte header and a 4-byte value, with no padding.
  // Its rewrite of the length therefore gives the same number the CRC already saw.
  attribute(message, kFingerprint, value);
}

std::optional<Endpoint> readAddress(std::span<const std::uint8_t> value,
                                    const std::optional<StunTransactionId>& xorId) {
  if (value.size() < 4) return std::nullopt;
  const std::uint8_t family = value[1];
  const std::size_t size = family == kFamilyIpv4 ? 4 : family == kFamilyIpv6 ? 16 : 0;
  // Only a family of 1 or 2 is read, and the value must be exactly 4 + 4 or 4 + 16 bytes long.
  if (size == 0 || value.size() != 4 + size) return std::nullopt;
  const std::array<std::uint8_t, 16> mask =
      xorId ? xorMask(*xorId) : std::array<std::uint8_t, 16>{};
  Endpoint endpoint;
  endpoint.port =
      static_cast<std::uint16_t>(read16(value, 2) ^ (xorId ? kStunMagicCookie >> 16 : 0));
  if (family == kFamilyIpv4) {
    endpoint.address = IpAddress::fromIpv4(read32(value, 4) ^ (xorId ? kStunMagicCookie : 0));
    return endpoint;
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = value[4 + i] ^ mask[i];
  endpoint.address = IpAddress::fromIpv6(bytes);
  return endpoint;
}

StunClass classOf(std::uint16_t type) {
  // The class is bits 8 and 4 of the type. 0x0101 has bit 8 set, which gives 2 and kSuccess;
  // 0x0111 gives 3 and kError.
  switch ((type >> 7 & 0x2) | (type >> 4 & 0x1)) {
    case 0:
      return StunClass::kRequest;
    case 1:
      return StunClass::kIndication;
    case 2:
      return StunClass::kSuccess;
    default:
      return StunClass::kError;
  }
}

std::uint16_t methodOf(std::uint16_t type) {
  // Drops the two class bits and closes the gaps: bits 0-3 stay, bits 5-7 move down one and bits
  // 9-13 move down two. For example, 0x0101 gives method 1.
  return static_cast<std::uint16_t>((type & 0x000F) | (type & 0x00E0) >> 1 | (type & 0x3E00) >> 2);
}

// Reads one attribute into message; false when it has the wrong shape.
bool take(StunMessage& message, std::uint16_t type, std::span<const std::uint8_t> value) {
  const auto address = [&](std::optional<Endpoint>& into, bool xored) {
    // A later attribute of the same kind is never read, so its shape is never checked.
    if (into) return true;  // only the first of a kind counts
    // The XOR kinds need message.id, which parseStunMessage copies in before the first attribute
    // is taken.
    into = readAddress(value, xored ? std::optional(message.id) : std::nullopt);
    return into.has_value();
  };
  switch (type) {
    case kXorMappedAddress:
      return address(message.xorMapped, true);
    case kMappedAddress:
      return address(message.mapped, false);
    case kOtherAddress:
    // Both types fill otherAddress, and whichever comes first is kept.
    case kChangedAddress:
      return address(message.otherAddress, false);
    case kResponseOrigin:
      return address(message.responseOrigin, false);
    case kChangeRequest:
      if (value.size() != 4) return false;
      if (!message.change) {
        message.change =
            StunChange{(value[3] & kChangeAddressFlag) != 0, (value[3] & kChangePortFlag) != 0};
      }
      return true;
    case kErrorCode: {
      if (value.size() < 4) return false;
      // The hundreds are the low three bits of the third byte and the rest is the fourth byte, so
      // 0x04, 0x01 gives 401. A class of 3 with 150 would sum to 450, but value[3] > 99 refuses
      // it. Bytes after the fourth are not read.
      const int code = (value[2] & 0x07) * 100 + value[3];
      if (code < 300 || code > 699 || value[3] > 99) return false;
      if (!message.errorCode) message.errorCode = code;
      return true;
    }
    case kUnknownAttributes:
      // The value is a list of 16-bit types, so only an even length is checked, and the list is
      // not kept.
      return value.size() % 2 == 0;
    case kSourceAddress:
    case kPadding:
    case kResponsePort:
      return true;
    default:
      // Types from 0x8000 up are dropped. Each unknown type below that is recorded once.
      if (type < 0x8000 && std::find(message.unknownRequired.begin(), message.unknownRequired.end(),
                                     type) == message.unknownRequired.end()) {
        message.unknownRequired.push_back(type);
      }
      return true;
  }
}

}  // namespace

std::uint32_t stunFingerprint(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths in uInt; a datagram is far shorter.
  crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
  return static_cast<std::uint32_t>(crc) ^ kFingerprintXor;
}

std::string formatStunBindingRequest(const StunTransactionId& id, StunChange change) {
  std::string message = header(kBinding, id);
  if (change.address || change.port) {
    // Three zero bytes, then the flags in the last byte, the shape take reads: address and port
    // together give 0x04 | 0x02 = 0x06.
    std::string value(3, '\0');
    value.push_back(static_cast<char>((change.address ? kChangeAddressFlag : 0) |
                                      (change.port ? kChangePortFlag : 0)));
    attribute(message, kChangeRequest, value);
  }
  addFingerprint(message);
  return message;
}

std::string formatStunBindingSuccess(const StunTransactionId& id, const Endpoint& mapped,
                                     const std::optional<Endpoint>& otherAddress) {
  // Method 1 with bit 8 set, which classOf reads as kSuccess.
  std::string message = header(0x0101, id);
  attribute(message, kXorMappedAddress, addressValue(mapped, id));
  if (otherAddress) attribute(message, kOtherAddress, addressValue(*otherAddress, std::nullopt));
  addFingerprint(message);
  return message;
}

StunParse parseStunMessage(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kStunHeaderSize) return {std::nullopt, StunFault::kTooShort};
  const std::uint16_t type = read16(datagram, 0);
  // The top two bits of the type must be zero, and bytes 4..7 must hold the cookie.
  if ((type & 0xC000) != 0 || read32(datagram, 4) != kStunMagicCookie) {
    return {std::nullopt, StunFault::kNotStun};
  }
  const std::size_t length = read16(datagram, 2);
  if (length % 4 != 0 || length != datagram.size() - kStunHeaderSize) {
    return {std::nullopt, StunFault::kBadLength};
  }
  StunMessage message;
  message.kind = classOf(type);
  message.method = methodOf(type);
  std::copy_n(datagram.begin() + 8, message.id.size(), message.id.begin());
  // Attributes start at multiples of 4 in a length that is one: each has
  // room for its own header.
  std::size_t at = kStunHeaderSize;
  while (at < datagram.size()) {
    // Checked at the top of the loop, so FINGERPRINT must be the last attribute: anything after it
    // refuses the whole message.
    if (message.fingerprint) return {std::nullopt, StunFault::kAfterFingerprint};
    const std::uint16_t attributeType = read16(datagram, at);
    const std::size_t size = read16(datagram, at + 2);
    const std::size_t padded = (size + 3) / 4 * 4;
    // This cannot wrap, because at is a multiple of 4 below a size that is one. With 8 bytes left
    // and a length of 5, padded is 8, and 8 - 4 < 8 refuses it.
    if (datagram.size() - at - 4 < padded) return {std::nullopt, StunFault::kAttributeOverrun};
    // The value has the unpadded length; the padding is skipped when at moves on.
    const std::span<const std::uint8_t> value = datagram.subspan(at + 4, size);
    if (attributeType == kFingerprint) {
      if (size != 4) return {std::nullopt, StunFault::kBadAttribute};
      // The CRC covers the bytes before this attribute, header included, and that header's length
      // already counts FINGERPRINT, just as addFingerprint wrote it.
      if (read32(value, 0) != stunFingerprint(datagram.first(at))) {
        return {std::nullopt, StunFault::kBadFingerprint};
      }
      message.fingerprint = true;
    } else if (!take(message, attributeType, value)) {
      return {std::nullopt, StunFault::kBadAttribute};
    }
    // at stays a multiple of 4, so the next attribute's header is in range.
    at += 4 + padded;
  }
  return {std::move(message), StunFault::kNone};
}

std::string_view stunFaultText(StunFault fault) {
  switch (fault) {
    case StunFault::kNone:
      return "";
    case StunFault::kTooShort:
      return "shorter than a STUN header";
    case StunFault::kNotStun:
      return "not STUN (no magic cookie)";
    case StunFault::kBadLength:
      return "a length in the header that is not the message's";
    case StunFault::kAttributeOverrun:
      return "an attribute running past the message";
    case StunFault::kBadAttribute:
      return "an attribute of the wrong shape";
    case StunFault::kBadFingerprint:
      return "a wrong FINGERPRINT";
    case StunFault::kAfterFingerprint:
      return "an attribute after FINGERPRINT";
  }
  return "";
}

}  // namespace probe
