// Feeds the datagram handler a sequence of datagrams decoded from the input
// and checks what must hold for every one of them: only our requests from an
// allowed port to a unicast address are answered, each with one reply no
// larger than the request (a delay request's receipt and answer together);
// a delayed answer goes to the request's source, no earlier than asked; the
// table of delayed answers keeps its size, its shares per source, /56 and
// /48, and its part kept for sources holding none (and refuses only for
// one of those); and no source, network of sources, or all of them
// together, is answered more often than its bucket allows: burst + rate x
// elapsed, the delayed answers counted when they leave. Every answer goes to
// the datagram's source; a behaviour answer leaves from the endpoint it
// names, one of the handler's four; a size reply is the size asked for; a
// cut datagram is never answered. On the media port: a packet is echoed only
// to the very source a cookie went to, carrying that cookie, with an echo of
// its own size; all sessions together echo no more, and all sources draw no
// more cookies, than their buckets allow; the table of sessions keeps its
// size.
//
// Input, repeated until it runs out:
//   flags (1 byte): bit 0 IPv6 source; bit 1 to a group address; bit 2 to an
//     address other than the local one; bit 3 an IPv6 source in the /48 of
//     the previous one; bit 4 the payload replaced by an ALG test request
//     from the source; bit 5 by a delay request for (length % 601) seconds;
//     bit 6 by a behaviour request (its ask: length % 4); bit 7 by a size
//     request (its sizes from the length); bits 6 and 7 that size request
//     cut by the receive buffer
//   source address (4 or 16 bytes), source port (2; its lowest bit: to the
//   alternate port; the next: to the media port, where bit 7 of the flags
//   replaces the payload by a media packet with the last cookie the source
//   was given, its sequence the length, or by a cookie request when it has
//   none), milliseconds since the previous datagram (1), payload length (1),
//   payload

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "probe/alg_format.h"
#include "probe/delay_format.h"
#include "probe/limits_format.h"
#include "probe/media_format.h"
#include "probe/nat_format.h"
#include "probe/probe_format.h"
#include "probe/size_format.h"
#include "probe/source_ports.h"
#include "responder/datagram_handler.h"
#include "responder/rate_limiter.h"
#include "responder/token_bucket.h"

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

// Large enough that the /56 and /48 shares (4 and 16 a source) are below it,
// with three places kept for sources holding none.
constexpr std::size_t kPendingCapacity = 24;
constexpr std::size_t kPendingPerSource = 1;
constexpr std::size_t kPendingKept = kPendingCapacity / responder::kKeptForNewSources;

void checkProbeReply(const Endpoint& source, std::string_view reply) {
  check(reply.size() <= probe::kMaxReplySize);
  check(reply.size() > 3 && reply.starts_with("OK "));
  if (source.address.isIpv4()) check(reply.size() <= 2 * probe::kProbe.size());
  check(reply.find_first_of("\r\n") == std::string_view::npos);
  check(reply.ends_with(":" + std::to_string(source.port)));
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A delayed answer as it leaves: for a source that asked, due, of the
// request's delay, naming its destination.
struct Asked {
  responder::Instant at;
  std::size_t receiptSize;
  responder::SourceKeys source;
};

// How many answers waiting for others share each of source's keys.
std::array<std::size_t, 3> heldBy(const std::multimap<std::string, Asked>& asked,
                                  const responder::SourceKeys& source) {
  std::array<std::size_t, 3> held{};
  for (const auto& [name, entry] : asked) {
    for (std::size_t level = 0; level < source.count; ++level)
      held[level] += entry.source.keys[level] == source.keys[level] ? 1 : 0;
  }
  return held;
}

void checkDelayedAnswer(const responder::ReplyRoute& route, std::string_view text,
                        responder::Instant now, std::multimap<std::string, Asked>& asked) {
  const auto answer = probe::parseDelayAnswer(bytesOf(text));
  check(answer.has_value());
  probe::EndpointText to;
  check(answer->source == probe::endpointText(route.to, to));
  const auto request =
      asked.find(std::string(answer->source) + " " + std::to_string(answer->request.nonce));
  check(request != asked.end());
  check(request->second.at + std::chrono::seconds{answer->request.seconds} <= now);
  check(request->second.receiptSize + text.size() <= probe::kDelayRequestSize);
  asked.erase(request);
}

const IpAddress kLocal = IpAddress::fromIpv4(0xc0000201);      // 192.0.2.1
const IpAddress kAlternate = IpAddress::fromIpv4(0xc0000209);  // 192.0.2.9

responder::EndpointPlan fourEndpoints() {
  using probe::AddressRole;
  using probe::PortRole;
  return {{{AddressRole::kPrimary, kLocal}, {AddressRole::kAlternate, kAlternate}},
          {{PortRole::kMain, 5060}, {PortRole::kAlternate, 5062}}};
}

void checkNatAnswer(const Datagram& datagram, const responder::ReplyRoute& route,
                    std::string_view text) {
  const auto request = probe::parseNatRequest(datagram.payload);
  check(request.has_value());
  const auto answer = probe::parseNatAnswer(bytesOf(text));
  check(answer.has_value() && answer->request == *request);
  check(answer->source == datagram.source);
  check(answer->endpoints.size() == 4);
  check(answer->endpoints.find(answer->reached) == Endpoint{datagram.local, datagram.localPort});
  check(answer->endpoints.find(answer->sender()) == Endpoint{route.from, route.fromPort});
}

void checkSizeReply(const Datagram& datagram, std::string_view text) {
  const auto request = probe::parseSizeRequest(datagram.payload);
  check(request.has_value());
  check(probe::parseSizeReply(bytesOf(text)) ==
        probe::SizeReply{datagram.payload.size(), request->replySize, request->token});
}

// The media port's limits, small so that the fuzzer reaches them.
responder::MediaLimits mediaLimits() {
  responder::MediaLimits limits;
  limits.sessions = 4;
  limits.sessionRate = 10;
  limits.sessionBurst = 3;
  limits.totalRate = 20;
  limits.totalBurst = 5;
  limits.cookies = {2, 2, 5, 5, 16};
  return limits;
}

std::string textOf(const Endpoint& endpoint) {
  probe::EndpointText text;
  return std::string(probe::endpointText(endpoint, text));
}

std::string cookieText(const probe::MediaCookie& cookie) {
  return {reinterpret_cast<const char*>(cookie.data()), cookie.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  responder::RateLimits limits;
  limits.perSourceRate = kRate;
  limits.perSourceBurst = kBurst;
  limits.totalRate = kTotalRate;
  limits.totalBurst = kTotalBurst;
  limits.sources = 16;  // small, so that sources are evicted
  const responder::MediaLimits media = mediaLimits();
  responder::DatagramHandler handler(limits, 7, {kPendingCapacity, kPendingPerSource},
                                     fourEndpoints(), media);

  const IpAddress local = kLocal;
  responder::Instant now = std::chrono::seconds{1};
  std::uint64_t seen = 0;
  // The buckets of a source in the order of sourceKeysOf: its own, its /56, its /48.
  constexpr std::uint32_t kShares[] = {1, responder::kSlash56Share, responder::kSlash48Share};
  std::map<responder::SourceKey, Drawn> drawn[3];
  Drawn total{now};
  // Every reply that leaves, taken from a bucket of the overall limit's
  // size: none may find it empty. Tighter than withinBucket over a long run,
  // which a burst late in it could pass.
  const responder::TokenBucketRule overall(kTotalRate, kTotalBurst);
  responder::Instant overallFullAt{0};
  std::array<std::uint8_t, 16> previousIpv6{};
  // Delay requests answered with a receipt, by "source nonce".
  std::multimap<std::string, Asked> asked;
  std::uint64_t delayedAnswers = 0;
  responder::ReplyRoute route;
  responder::Reply reply;
  const auto takeDue = [&](responder::Instant at) {
    while (handler.takeDue(at, route, reply)) {
      checkDelayedAnswer(route, {reply.text.data(), reply.size}, at, asked);
      ++delayedAnswers;
      ++total.answers;
      check(withinBucket(total, at, kTotalRate, kTotalBurst, 0));
      check(overall.take(overallFullAt, at));
    }
  };
  // Cookies given, by the endpoint they went to: the last one, and every one.
  std::map<std::string, probe::MediaCookie> lastCookie;
  std::set<std::string> given;
  Drawn totalEchoes{now};
  Drawn totalCookies{now};
  std::string built;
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
    datagram.toMediaPort = (port[1] & 2) != 0;
    datagram.localPort = datagram.toMediaPort ? 5004 : (port[1] & 1) != 0 ? 5062 : 5060;
    datagram.destination = (*flags & 2) != 0   ? IpAddress::fromIpv4(0xe0000001)
                           : (*flags & 4) != 0 ? IpAddress::fromIpv4(0xc00002ff)
                                               : local;
    now += std::chrono::milliseconds{*advance};
    takeDue(now);
    if ((*flags & 16) != 0) {
      built = probe::formatAlgRequest(datagram.source, {local, 5060}, *length).datagram;
      datagram.payload = bytesOf(built);
    } else if ((*flags & 32) != 0) {
      probe::DelayRequestText text;
      probe::formatDelayRequest({1 + *length % probe::kMaxDelaySeconds, *length}, text);
      built.assign(text.data(), text.size());
      datagram.payload = bytesOf(built);
    } else if (datagram.toMediaPort && (*flags & 128) != 0) {
      const auto cookie = lastCookie.find(textOf(datagram.source));
      if (cookie != lastCookie.end()) {
        probe::MediaPacketBytes bytes;
        probe::formatMediaPacket({{false, *length, 160u * *length, 1}, cookie->second, 0}, bytes);
        built.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      } else {
        probe::CookieRequestText text;
        probe::formatCookieRequest(*length, text);
        built.assign(text.data(), text.size());
      }
      datagram.payload = bytesOf(built);
    } else if ((*flags & 64) != 0 && (*flags & 128) == 0) {
      probe::NatRequestText text;
      probe::formatNatRequest({static_cast<probe::NatAsk>(*length % 4), *length}, text);
      built.assign(text.data(), text.size());
      datagram.payload = bytesOf(built);
    } else if ((*flags & 128) != 0) {
      const std::size_t requestSize =
          probe::kMinSizeRequest +
          *length * 29u % (probe::kMaxSizeRequest - probe::kMinSizeRequest + 1);
      const std::size_t replySize =
          probe::kMinSizeReply + *length * 7u % (requestSize - probe::kMinSizeReply + 1);
      probe::SizeText text;
      built.assign(text.data(), probe::formatSizeRequest({requestSize, replySize, *length}, text));
      datagram.payload = bytesOf(built);
      datagram.truncated = (*flags & 64) != 0;
    }

    reply.size = 12345;
    const responder::Decision decision = handler.handle(datagram, now, reply);
    const Verdict verdict = decision.verdict;
    const std::string_view text(reply.text.data(), reply.size);
    ++seen;
    const responder::SourceKeys keys = responder::sourceKeysOf(datagram.source.address);
    const std::array<std::size_t, 3> held = heldBy(asked, keys);
    for (std::size_t level = 0; level < keys.count; ++level)
      drawn[level].try_emplace(keys.keys[level], Drawn{now});
    const bool mediaKind = decision.kind == responder::RequestKind::kCookie ||
                           decision.kind == responder::RequestKind::kMedia;
    check(mediaKind == datagram.toMediaPort || decision.kind == responder::RequestKind::kNone);
    if (verdict == Verdict::kAnswer && mediaKind) {
      check(!datagram.truncated);
      check(reply.route.to == datagram.source);
      check(reply.route.fromPort == datagram.localPort);
      check(!probe::isRefusedSourcePort(datagram.source.port));
      check(datagram.destination == datagram.local);
      check(text.size() <= datagram.payload.size());
      const bool isCookie = decision.kind == responder::RequestKind::kCookie;
      const auto cookie = probe::parseCookieAnswer(bytesOf(text));
      const auto echo = probe::parseMediaEcho(bytesOf(text));
      Drawn& all = isCookie ? totalCookies : totalEchoes;
      ++all.answers;
      if (isCookie) {
        check(cookie.has_value() && cookie->source == textOf(datagram.source));
        lastCookie[textOf(datagram.source)] = cookie->cookie;
        given.insert(textOf(datagram.source) + cookieText(cookie->cookie));
        check(withinBucket(all, now, media.cookies.totalRate, media.cookies.totalBurst, 0));
      } else {
        const auto packet = probe::parseMediaPacket(datagram.payload);
        check(packet.has_value() && echo.has_value());
        check(text.size() == datagram.payload.size());
        check(given.contains(textOf(datagram.source) + cookieText(packet->cookie)));
        check(echo->answeredSequence == packet->rtp.sequence);
        check(withinBucket(all, now, media.totalRate, media.totalBurst, 0));
      }
    } else if (verdict == Verdict::kAnswer) {
      check(!datagram.truncated);
      check(reply.route.to == datagram.source);
      check(!probe::isRefusedSourcePort(datagram.source.port));
      check(datagram.destination == datagram.local);
      check(text.size() <= datagram.payload.size() ||
            decision.kind == responder::RequestKind::kProbe);
      switch (decision.kind) {
        case responder::RequestKind::kProbe:
          check(probe::parseProbe(datagram.payload).has_value());
          checkProbeReply(datagram.source, text);
          break;
        case responder::RequestKind::kAlgTest:
          check(probe::parseAlgRequest(datagram.payload).has_value());
          check(text.starts_with("SIP/2.0 200 OK\r\n"));
          break;
        case responder::RequestKind::kDelay: {
          const auto request = probe::parseDelayRequest(datagram.payload);
          check(request.has_value());
          check(probe::parseDelayReceipt(bytesOf(text)) == request);
          probe::EndpointText source;
          asked.emplace(std::string(probe::endpointText(datagram.source, source)) + " " +
                            std::to_string(request->nonce),
                        Asked{now, text.size(), keys});
          for (std::size_t level = 0; level < keys.count; ++level)
            check(held[level] < kPendingPerSource * kShares[level]);
          check(held[keys.count - 1] == 0 || asked.size() <= kPendingCapacity - kPendingKept);
          break;
        }
        case responder::RequestKind::kNat:
          checkNatAnswer(datagram, reply.route, text);
          break;
        case responder::RequestKind::kSize:
          checkSizeReply(datagram, text);
          break;
        case responder::RequestKind::kLimits: {
          const auto request = probe::parseLimitsRequest(datagram.payload);
          check(request.has_value());
          const auto answer = probe::parseLimitsAnswer(bytesOf(text));
          check(answer.has_value() && answer->nonce == request->nonce);
          break;
        }
        case responder::RequestKind::kCookie:
        case responder::RequestKind::kMedia:
        case responder::RequestKind::kNone:
          check(false);
      }
      const std::uint64_t forgotten = handler.limiter().sources().lossyEvictions();
      for (std::size_t level = 0; level < keys.count; ++level) {
        Drawn& bucket = drawn[level][keys.keys[level]];
        ++bucket.answers;
        check(
            withinBucket(bucket, now, kRate * kShares[level], kBurst * kShares[level], forgotten));
      }
      ++total.answers;
      check(withinBucket(total, now, kTotalRate, kTotalBurst, 0));
      check(overall.take(overallFullAt, now));
    } else {
      check(reply.size == 0);
    }
    if (verdict == Verdict::kTableFull) {
      bool shareFull = false;
      for (std::size_t level = 0; level < keys.count; ++level)
        shareFull = shareFull || held[level] >= kPendingPerSource * kShares[level];
      check(asked.size() == kPendingCapacity || shareFull ||
            (held[keys.count - 1] != 0 && asked.size() >= kPendingCapacity - kPendingKept));
    }
    check(handler.counters().mediaSessions <= media.sessions);
    check(handler.pending().size() <= kPendingCapacity);
    check(handler.counters().pending == handler.pending().size());
  }
  // The rest, each when the handler says it may leave; the overall limit
  // spaces them out.
  for (std::size_t left = handler.pending().size() + 1; handler.nextDue() && left > 0; --left) {
    const responder::Instant at = std::max(now, *handler.nextDue());
    const std::uint64_t before = delayedAnswers;
    takeDue(at);
    check(delayedAnswers > before);
  }
  check(asked.empty());
  const responder::Counters& counters = handler.counters();
  check(counters.answered + counters.answeredAlg + counters.answeredDelayed + counters.answeredNat +
            counters.answeredSize + counters.ignored + counters.limited + counters.tableFull +
            counters.mediaEchoed + counters.mediaCookies + counters.mediaLimited +
            counters.mediaTotalLimited + counters.cookiesLimited + counters.mediaBadCookie +
            counters.mediaBusy + counters.mediaOver + counters.mediaTableFull ==
        seen);
  check(delayedAnswers == counters.answeredDelayed);
  check(handler.limiter().sources().capacity() == 16);
  check(handler.pending().capacity() == kPendingCapacity);
  return 0;
}
