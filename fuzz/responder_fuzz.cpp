// Feeds the datagram handler a sequence of datagrams decoded from the input
// and checks what must hold for every one of them: only the exact probe from
// an allowed port is answered, with one "OK <source>" reply of bounded size;
// and no source, network of sources, or all of them together, is answered
// more often than its bucket allows: burst + rate x elapsed.
//
// Input, repeated until it runs out:
//   flags (1 byte): bit 0 IPv6 source; bit 1 to a group address; bit 2 to an
//     address other than the local one; bit 3 an IPv6 source in the /48 of
//     the previous one
//   source address (4 or 16 bytes), source port (2), milliseconds since the
//   previous datagram (1), payload length (1), payload

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "probe/probe.h"
#include "responder/datagram_handler.h"
#include "responder/rate_limiter.h"
#include "responder/source_port_policy.h"

namespace {

using probe::Endpoint;
using probe::IpAddress;
using responder::Datagram;
using responder::Verdict;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool take(std::size_t count, const std::uint8_t*& bytes) {
    if (size_ - at_ < count) return false;
    bytes = data_ + at_;
    at_ += count;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::uint32_t kRate = 5;
constexpr std::uint32_t kBurst = 3;
constexpr std::uint32_t kTotalRate = 50;
constexpr std::uint32_t kTotalBurst = 20;

// Answers since the first datagram of one bucket's holder.
struct Drawn {
  responder::Instant since;
  std::uint64_t answers = 0;
};

// At most the burst, once more for each bucket the table forgot before it
// was full again (any one of them could be this one's), and what the rate
// brings back over the time since the holder was first seen.
bool withinBucket(const Drawn& drawn, responder::Instant now, std::uint32_t rate,
                  std::uint32_t burst, std::uint64_t forgotten) {
  const auto refilled =
      static_cast<std::uint64_t>((now - drawn.since).count()) * rate / 1000000000u;
  return drawn.answers <= burst * (1 + forgotten) + refilled;
}

void checkReply(const Endpoint& source, const probe::ReplyText& text, std::size_t size) {
  check(size <= probe::kMaxReplySize);
  check(size > 3 && std::memcmp(text.data(), "OK ", 3) == 0);
  if (source.address.isIpv4()) check(size <= 2 * probe::kProbe.size());
  const std::string_view reply(text.data(), size);
  check(reply.find_first_of("\r\n") == std::string_view::npos);
  check(reply.ends_with(":" + std::to_string(source.port)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  responder::RateLimits limits;
  limits.perSourceRate = kRate;
  limits.perSourceBurst = kBurst;
  limits.totalRate = kTotalRate;
  limits.totalBurst = kTotalBurst;
  limits.sources = 16;  // small, so that sources are evicted
  responder::DatagramHandler handler(limits, 7);

  const IpAddress local = IpAddress::fromIpv4(0xc0000201);
  responder::Instant now = std::chrono::seconds{1};
  std::uint64_t seen = 0;
  // The buckets of a source in the order of sourceKeysOf: its own, its /56, its /48.
  constexpr std::uint32_t kShares[] = {1, responder::kSlash56Share, responder::kSlash48Share};
  std::map<responder::SourceKey, Drawn> drawn[3];
  Drawn total{now};
  std::array<std::uint8_t, 16> previousIpv6{};
  Input input(data, size);
  const std::uint8_t* flags;
  while (input.take(1, flags)) {
    const bool ipv6 = (*flags & 1) != 0;
    const std::uint8_t* address;
    const std::uint8_t* port;
    const std::uint8_t* advance;
    const std::uint8_t* length;
    const std::uint8_t* payload;
    if (!input.take(ipv6 ? 16 : 4, address) || !input.take(2, port) || !input.take(1, advance) ||
        !input.take(1, length) || !input.take(*length, payload)) {
      break;
    }
    Datagram datagram;
    datagram.payload = {payload, *length};
    if (ipv6) {
      std::array<std::uint8_t, 16> bytes;
      std::memcpy(bytes.data(), address, bytes.size());
      if ((*flags & 8) != 0) std::memcpy(bytes.data(), previousIpv6.data(), 6);
      previousIpv6 = bytes;
      datagram.source.address = IpAddress::fromIpv6(bytes);
    } else {
      datagram.source.address = IpAddress::fromIpv4((std::uint32_t{address[0]} << 24) |
                                                    (std::uint32_t{address[1]} << 16) |
                                                    (std::uint32_t{address[2]} << 8) | address[3]);
    }
    datagram.source.port = static_cast<std::uint16_t>((port[0] << 8) | port[1]);
    datagram.local = local;
    datagram.destination = (*flags & 2) != 0   ? IpAddress::fromIpv4(0xe0000001)
                           : (*flags & 4) != 0 ? IpAddress::fromIpv4(0xc00002ff)
                                               : local;
    now += std::chrono::milliseconds{*advance};

    probe::ReplyText text;
    std::size_t replySize = 12345;
    const Verdict verdict = handler.handle(datagram, now, text, replySize);
    ++seen;
    const responder::SourceKeys keys = responder::sourceKeysOf(datagram.source.address);
    for (std::size_t level = 0; level < keys.count; ++level)
      drawn[level].try_emplace(keys.keys[level], Drawn{now});
    if (verdict == Verdict::kAnswer) {
      check(probe::isProbe(datagram.payload));
      check(!responder::isRefusedSourcePort(datagram.source.port));
      check(datagram.destination == datagram.local);
      checkReply(datagram.source, text, replySize);
      const std::uint64_t forgotten = handler.limiter().sources().lossyEvictions();
      for (std::size_t level = 0; level < keys.count; ++level) {
        Drawn& bucket = drawn[level][keys.keys[level]];
        ++bucket.answers;
        check(
            withinBucket(bucket, now, kRate * kShares[level], kBurst * kShares[level], forgotten));
      }
      ++total.answers;
      check(withinBucket(total, now, kTotalRate, kTotalBurst, 0));
    } else {
      check(replySize == 0);
    }
  }
  const responder::Counters& counters = handler.counters();
  check(counters.answered + counters.ignored + counters.limited == seen);
  check(handler.limiter().sources().capacity() == 16);
  return 0;
}
