/*
 * Checks that parseRequest tells every datagram kind apart. everyKind builds one sample of each
 * kind with the matching format function. Each sample must land on its own variant index and give
 * back the fields it was formatted with. No single-kind parser may take another kind's sample.
 * Foreign text, and every sample with one byte missing, must yield std::monostate. everyKind
 * builds fresh samples on each call, and its index values must follow the order of alternatives in
 * the variant parseRequest returns.
 */
#include "probe/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire_text.h"

namespace {

using probetest::bytesOf;

// Copies a fixed-size formatted buffer into a string. By default it takes all N bytes, for formats
// whose whole array is the datagram; the size request passes the length its formatter returned.
template <std::size_t N>
std::string textOf(const std::array<char, N>& text, std::size_t size = N) {
  return {text.data(), size};
}

// These endpoints feed only the two ALG samples and stay the same across calls to everyKind.
const probe::Endpoint kCheck = probetest::ipv4(192, 0, 2, 7, 40000);
const probe::Endpoint kServer = probetest::ipv4(198, 51, 100, 1, 5060);

struct Kind {
  const char* name;
  std::string datagram;
  // The variant index parseRequest must return; the first sample uses 1, and std::monostate is the
  // result for anything unrecognised.
  std::size_t index;  // of the alternative it reads as
};

// One datagram of each kind, as the check writes it.
std::vector<Kind> everyKind() {
  // Only formatSizeRequest's returned length is kept: the other text buffers are used whole by
  // textOf, so those formats must fill their arrays exactly.
  probe::DelayRequestText delay;
  probe::formatDelayRequest({30, 0xabc}, delay);
  probe::NatRequestText nat;
  probe::formatNatRequest({probe::NatAsk::kOtherPort, 0xdef}, nat);
  probe::SizeText size;
  const std::size_t sizeBytes = probe::formatSizeRequest({1500, 1400, 0x123}, size);
  probe::LimitsRequestText limits;
  probe::formatLimitsRequest({0x789}, limits);
  probe::CookieRequestText cookie;
  probe::formatCookieRequest(0x456, cookie);
  probe::MediaPacket packet;
  packet.rtp.sequence = 7;
  probe::MediaPacketBytes media;
  probe::formatMediaPacket(packet, media);
  return {
      {"probe", std::string(probe::kProbe), 1},
      {"ALG OPTIONS", probe::formatAlgRequest(kCheck, kServer, 1).datagram, 2},
      {"ALG INVITE",
       probe::formatAlgMethodRequest(probe::AlgMethod::kInvite, kCheck, kServer, 2, 40002).datagram,
       3},
      {"delay", textOf(delay), 4},
      {"NAT", textOf(nat), 5},
      {"size", textOf(size, sizeBytes), 6},
      {"limits", textOf(limits), 7},
      {"cookie", textOf(cookie), 8},
      {"media", std::string(media.begin(), media.end()), 9},
  };
}

TEST(Request, EachKindReadsAsItsOwnWithWhatItCarries) {
  for (const Kind& kind : everyKind()) {
    EXPECT_EQ(probe::parseRequest(bytesOf(kind.datagram)).index(), kind.index) << kind.name;
  }
  // everyKind()[3] is the delay sample, which reads as index 4; each later check likewise takes
  // position k for index k+1, so reordering everyKind breaks these lines.
  const auto delay = probe::parseRequest(bytesOf(everyKind()[3].datagram));
  EXPECT_EQ(std::get<probe::DelayRequest>(delay), (probe::DelayRequest{30, 0xabc}));
  const auto nat = probe::parseRequest(bytesOf(everyKind()[4].datagram));
  EXPECT_EQ(std::get<probe::NatRequest>(nat),
            (probe::NatRequest{probe::NatAsk::kOtherPort, 0xdef}));
  const auto size = probe::parseRequest(bytesOf(everyKind()[5].datagram));
  EXPECT_EQ(std::get<probe::SizeRequest>(size), (probe::SizeRequest{1500, 1400, 0x123}));
  const auto limits = probe::parseRequest(bytesOf(everyKind()[6].datagram));
  EXPECT_EQ(std::get<probe::LimitsRequest>(limits), (probe::LimitsRequest{0x789}));
  const auto cookie = probe::parseRequest(bytesOf(everyKind()[7].datagram));
  EXPECT_EQ(std::get<probe::CookieRequest>(cookie), (probe::CookieRequest{0x456}));
  const auto media = probe::parseRequest(bytesOf(everyKind()[8].datagram));
  EXPECT_EQ(std::get<probe::MediaPacket>(media).rtp.sequence, 7);
}

// The order the parsers are tried in does not matter: no request is taken
// by the parser of another kind.
TEST(Request, NoRequestReadsAsTwoKinds) {
  for (const Kind& kind : everyKind()) {
    const std::span<const std::uint8_t> bytes = bytesOf(kind.datagram);
    // Each parser runs on its own instead of through parseRequest, so a sample matched by two
    // parsers counts 2 here, which parseRequest's single result would hide.
    const int taken = int{probe::parseProbe(bytes).has_value()} +
                      int{probe::parseAlgRequest(bytes).has_value()} +
                      int{probe::parseAlgMethodRequest(bytes).has_value()} +
                      int{probe::parseDelayRequest(bytes).has_value()} +
                      int{probe::parseNatRequest(bytes).has_value()} +
                      int{probe::parseSizeRequest(bytes).has_value()} +
                      int{probe::parseLimitsRequest(bytes).has_value()} +
                      int{probe::parseCookieRequest(bytes).has_value()} +
                      int{probe::parseMediaPacket(bytes).has_value()};
    EXPECT_EQ(taken, 1) << kind.name;
  }
}

TEST(Request, AnythingElseIsNoneOfOurs) {
  // These are extended with each sample minus its first byte, which changes both its length and
  // its leading text.
  std::vector<std::string> others = {"", "hello", "DARED PORT CHECK", "OK 192.0.2.7:40000"};
  // Each kind one byte short: every parser takes its exact size only.
  for (const Kind& kind : everyKind()) others.push_back(kind.datagram.substr(1));
  for (const std::string& other : others) {
    // Only the first 20 bytes are printed on failure, since size and media samples are long or
    // binary.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(probe::parseRequest(bytesOf(other))))
        << other.substr(0, 20);
  }
}

}  // namespace
