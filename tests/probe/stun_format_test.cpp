/*
 * Tests the STUN reader and writer. parseStunMessage returns a StunParse holding either a message
 * or a StunFault naming the first rule broken. Inputs are sample answers written as hex, round
 * trips through formatStunBindingRequest and formatStunBindingSuccess, and messages built by
 * message(). message() takes the IPv4 sample's header, appends attributes, then rewrites the
 * length and recomputes FINGERPRINT so that only the intended fault remains.
 */
#include "probe/stun_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wire_text.h"

namespace {

using probe::StunClass;
using probe::StunFault;
using probe::StunTransactionId;
using namespace probetest;

// Spaces and newlines are skipped and each two hex digits become one byte; a lone trailing digit
// is dropped.
std::string hex(std::string_view digits) {
  std::string bytes;
  std::string pair;
  for (const char c : digits) {
    if (c == ' ' || c == '\n') continue;
    pair.push_back(c);
    if (pair.size() == 2) {
      bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
      pair.clear();
    }
  }
  return bytes;
}

probe::StunParse parse(const std::string& bytes) { return probe::parseStunMessage(bytesOf(bytes)); }

// RFC 5769's sample answers (SOFTWARE, XOR-MAPPED-ADDRESS, MESSAGE-INTEGRITY,
// FINGERPRINT), as a server sends them.
const std::string kSampleIpv4 =
    hex("0101003c 2112a442 b7e7a701 bc34d686 fa87dfae"
        "8022000b 74657374 20766563 746f7220"
        "00200008 0001a147 e112a643"
        "00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
        "80280004 c07d4c96");
const std::string kSampleIpv6 =
    hex("01010048 2112a442 b7e7a701 bc34d686 fa87dfae"
        "8022000b 74657374 20766563 746f7220"
        "00200014 0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9"
        "00080014 a382954e 4be67bf1 1784c97c 8292c275 bfe3ed41"
        "80280004 c8fb0b4c");

TEST(StunFormat, ReadsTheSampleAnswersOfBothFamilies) {
  // mappedAddress() returns the XOR-MAPPED value here and, when only plain MAPPED-ADDRESS is
  // present as in a later test, that one.
  const probe::StunParse v4 = parse(kSampleIpv4);
  ASSERT_EQ(v4.fault, StunFault::kNone);
  EXPECT_EQ(v4.message->kind, StunClass::kSuccess);
  EXPECT_EQ(v4.message->method, 1);
  EXPECT_TRUE(v4.message->fingerprint);
  EXPECT_EQ(v4.message->mappedAddress(), ipv4(192, 0, 2, 1, 32853));
  // MESSAGE-INTEGRITY is one this reader does not check: named, not read.
  EXPECT_EQ(v4.message->unknownRequired, std::vector<std::uint16_t>{0x0008});

  const probe::StunParse v6 = parse(kSampleIpv6);
  ASSERT_EQ(v6.fault, StunFault::kNone);
  const std::array<std::uint8_t, 16> expected{0x20, 0x01, 0x0d, 0xb8, 0x12, 0x34, 0x56, 0x78,
                                              0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  EXPECT_EQ(v6.message->mappedAddress(),
            (probe::Endpoint{probe::IpAddress::fromIpv6(expected), 32853}));
}

const StunTransactionId kId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(StunFormat, RequestsCarryTheChangeAskedForAndAFingerprint) {
  struct Case {
    probe::StunChange change;
    std::size_t size;
  };
  // A change of either kind adds 8 bytes, one CHANGE-REQUEST attribute. With neither set, the
  // attribute is left out and change reads back empty rather than as two false flags.
  for (const Case& c :
       {Case{{false, false}, 28}, Case{{true, true}, 36}, Case{{false, true}, 36}}) {
    const std::string request = probe::formatStunBindingRequest(kId, c.change);
    EXPECT_EQ(request.size(), c.size);
    const probe::StunParse read = parse(request);
    ASSERT_EQ(read.fault, StunFault::kNone);
    EXPECT_EQ(read.message->kind, StunClass::kRequest);
    EXPECT_EQ(read.message->id, kId);
    EXPECT_TRUE(read.message->fingerprint);
    if (c.change.address || c.change.port) {
      EXPECT_EQ(read.message->change, c.change);
    } else {
      EXPECT_FALSE(read.message->change);
    }
  }
}

TEST(StunFormat, AnswersRoundTripInBothFamilies) {
  for (const auto& [mapped, other] :
       {std::pair{ipv4(192, 0, 2, 1, 40000), ipv4(192, 0, 2, 3, 3479)},
        std::pair{documentationIpv6(1, 65535), documentationIpv6(3, 3479)}}) {
    const probe::StunParse read = parse(probe::formatStunBindingSuccess(kId, mapped, other));
    ASSERT_EQ(read.fault, StunFault::kNone);
    EXPECT_EQ(read.message->xorMapped, mapped);
    EXPECT_EQ(read.message->otherAddress, other);
    // The success answer carries only the XOR form, so plain mapped stays empty.
    EXPECT_FALSE(read.message->mapped);
  }
}

// A message of the sample's header with these attributes and the right
// length; FINGERPRINT last when asked.
std::string message(const std::vector<std::string>& attributes, bool fingerprint = true) {
  // The sample's header supplies type, cookie and transaction id; only bytes 2 and 3, the
  // big-endian length, are rewritten.
  std::string out = kSampleIpv4.substr(0, probe::kStunHeaderSize);
  for (const std::string& attribute : attributes) out += attribute;
  const auto setLength = [&out](std::size_t length) {
    out[2] = static_cast<char>(length >> 8);
    out[3] = static_cast<char>(length & 0xFF);
  };
  if (!fingerprint) {
    setLength(out.size() - probe::kStunHeaderSize);
    return out;
  }
  // The length counts the 8-byte FINGERPRINT before the CRC is taken, because the CRC covers a
  // header whose length already includes it. The attribute's type and length bytes and then the
  // CRC, most significant byte first, are appended after.
  setLength(out.size() + 8 - probe::kStunHeaderSize);
  const std::uint32_t crc = probe::stunFingerprint(bytesOf(out));
  out += hex("80280004");
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(crc >> shift));
  return out;
}

const std::string kMapped = hex("00010008 0001 9c40 c0000201");  // 192.0.2.1:40000

TEST(StunFormat, ReadsWhatOlderAndNewerServersAdd) {
  // An unknown comprehension-optional attribute of one byte and its padding,
  // MAPPED-ADDRESS alone (no XOR), RFC 3489's CHANGED-ADDRESS, no
  // FINGERPRINT.
  const probe::StunParse read = parse(
      message({hex("80ff0001 aa000000"), kMapped, hex("00050008 0001 0d97 c0000203")}, false));
  // The unknown optional attribute has length 1 and three padding bytes, so reading must skip to
  // the next multiple of 4.
  ASSERT_EQ(read.fault, StunFault::kNone);
  EXPECT_EQ(read.message->mappedAddress(), ipv4(192, 0, 2, 1, 40000));
  EXPECT_EQ(read.message->otherAddress, ipv4(192, 0, 2, 3, 3479));
  EXPECT_FALSE(read.message->fingerprint);
  EXPECT_TRUE(read.message->unknownRequired.empty());
  // Only the first of a kind counts.
  const probe::StunParse twice = parse(message({kMapped, hex("00010008 0001 0001 0a000001")}));
  // The second MAPPED-ADDRESS is ignored, not refused.
  EXPECT_EQ(twice.message->mapped, ipv4(192, 0, 2, 1, 40000));
  // An error answer's code.
  const probe::StunParse error = parse(message({hex("00090008 00000414 61626364")}));
  ASSERT_EQ(error.fault, StunFault::kNone);
  EXPECT_EQ(error.message->errorCode, 420);
}

TEST(StunFormat, NamesUnknownComprehensionRequiredAttributes) {
  const probe::StunParse read =
      parse(message({hex("7fff0000"), kMapped, hex("00300004 00000000"), hex("7fff0000")}));
  // 0x7fff appears twice but is named once, in order of first appearance.
  ASSERT_EQ(read.fault, StunFault::kNone);
  EXPECT_EQ(read.message->unknownRequired, (std::vector<std::uint16_t>{0x7fff, 0x0030}));
}

TEST(StunFormat, RefusesWhatBreaksARule) {
  // Each copy of a valid message gets one change: a bit flipped in the CRC's last byte, the
  // cookie's first byte zeroed, a top type bit set, or the length raised by 4 past the datagram.
  std::string wrongCrc = message({kMapped});
  wrongCrc.back() ^= 1;
  std::string wrongCookie = message({kMapped});
  wrongCookie[4] = 0;
  std::string topBits = message({kMapped});
  topBits[0] = static_cast<char>(0x40);
  std::string longer = message({kMapped});
  longer[3] = static_cast<char>(longer[3] + 4);
  const struct {
    const char* name;
    std::string bytes;
    StunFault fault;
  } cases[] = {
      {"header cut", kSampleIpv4.substr(0, 19), StunFault::kTooShort},
      {"no magic cookie", wrongCookie, StunFault::kNotStun},
      {"top bits set", topBits, StunFault::kNotStun},
      {"length past the datagram", longer, StunFault::kBadLength},
      {"length not a multiple of 4", message({hex("80ff0001 aa")}, false), StunFault::kBadLength},
      {"datagram past the length", message({kMapped}) + hex("00000000"), StunFault::kBadLength},
      {"attribute past the end", message({hex("00010010 0001 9c40 c0000201")}, false),
       StunFault::kAttributeOverrun},
      {"address of an unknown family", message({hex("00010008 0003 9c40 c0000201")}),
       StunFault::kBadAttribute},
      {"IPv6 address too short", message({hex("00200008 0002 9c40 c0000201")}),
       StunFault::kBadAttribute},
      {"address with trailing bytes", message({hex("0001000c 0001 9c40 c0000201 00000000")}),
       StunFault::kBadAttribute},
      {"error code out of range", message({hex("00090004 00000900")}), StunFault::kBadAttribute},
      {"short CHANGE-REQUEST", message({hex("00030002 00040000")}), StunFault::kBadAttribute},
      {"wrong FINGERPRINT", wrongCrc, StunFault::kBadFingerprint},
  };
  // Every fault leaves message empty, so callers never see a partly read answer.
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.bytes).fault, c.fault) << c.name;
    EXPECT_FALSE(parse(c.bytes).message) << c.name;
  }
}

TEST(StunFormat, RefusesAnAttributeAfterTheFingerprint) {
  // The header's length covers both, and FINGERPRINT is right for it: only
  // the order is wrong.
  std::string bytes = kSampleIpv4.substr(0, probe::kStunHeaderSize) + kMapped;
  // The length covers two 12-byte mapped attributes plus 8 for FINGERPRINT, 32 in all, which fits
  // in byte 3.
  bytes[3] = static_cast<char>(kMapped.size() * 2 + 8);
  const std::uint32_t crc = probe::stunFingerprint(bytesOf(bytes));
  bytes += hex("80280004");
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(crc >> shift));
  // The CRC was computed before the second attribute was added, so FINGERPRINT is correct for the
  // declared length and the trailing attribute is the only fault.
  EXPECT_EQ(parse(bytes + kMapped).fault, StunFault::kAfterFingerprint);
}

}  // namespace
