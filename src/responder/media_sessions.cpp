/*
 * Makes and checks media cookies, which bind a second to a source address and port with a keyed
 * hash, and keeps the fixed table of media sessions. take() is the path of each packet:
 * cookieSecond() proves the cookie, the session is found by the source's narrowest key,
 * shareHasRoom() and a free place admit a new one, countArrival() updates the RFC 3550 jitter, and
 * two token buckets decide whether an echo is filled in. busyFor() walks the same admission rules
 * without changing anything, to tell a blocked source how long to wait. sessions_, key_ and
 * totalFullAt_ are the state every call shares.
 */
#include "responder/media_sessions.h"

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace responder {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::seconds;

// The hash fills the cookie after its 4-byte second; the static_assert keeps that length at or
// above libsodium's shortest output.
constexpr std::size_t kHashSize = probe::kMediaCookieSize - 4;
static_assert(kHashSize >= crypto_generichash_BYTES_MIN);

// Microseconds of one RTP timestamp unit at 8000 a second.
constexpr std::int64_t kMicrosPerTick = 1000000 / probe::kMediaClockRate;

// Cookies and their check both use only this value: whole seconds of now's count, cut to 32 bits.
std::uint32_t secondOf(Instant now) {
  return static_cast<std::uint32_t>(duration_cast<seconds>(now).count());
}

// The second, then the hash of the second, the address and the port.
std::array<std::uint8_t, kHashSize> hashOf(std::uint32_t second, const probe::Endpoint& source,
                                           const std::array<unsigned char, 32>& key) {
  // 22 bytes: the big-endian second, the address bytes, then the big-endian port; port 5004
  // (0x138C) gives 0x13 and 0x8C.
  std::array<std::uint8_t, 4 + 16 + 2> message{};
  for (std::size_t i = 0; i < 4; ++i)
    message[i] = static_cast<std::uint8_t>(second >> (24 - 8 * i));
  std::copy(source.address.bytes.begin(), source.address.bytes.end(), message.begin() + 4);
  message[20] = static_cast<std::uint8_t>(source.port >> 8);
  message[21] = static_cast<std::uint8_t>(source.port & 0xff);
  std::array<std::uint8_t, kHashSize> hash{};
  crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), key.data(),
                     key.size());
  return hash;
}

}  // namespace

// sodium_init must succeed before keygen; the table is sized once here and every place starts
// unused.
MediaSessions::MediaSessions(const MediaLimits& limits)
    : limits_(limits),
      sessions_(limits.sessions),
      sessionRule_(limits.sessionRate, limits.sessionBurst),
      totalRule_(limits.totalRate, limits.totalBurst) {
  static_assert(sizeof key_ == crypto_generichash_KEYBYTES);
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  crypto_generichash_keygen(key_.data());
}

probe::MediaCookie MediaSessions::cookieFor(const probe::Endpoint& source, Instant now) const {
  const std::uint32_t second = secondOf(now);
  probe::MediaCookie cookie{};
  // The second is written big-endian, as in the hash message, so cookieSecond() can read it back
  // from the same four bytes.
  for (std::size_t i = 0; i < 4; ++i) cookie[i] = static_cast<std::uint8_t>(second >> (24 - 8 * i));
  const auto hash = hashOf(second, source, key_);
  std::copy(hash.begin(), hash.end(), cookie.begin() + 4);
  return cookie;
}

// Only the hash is proven here: a cookie made for another port of the same address fails it, and
// its age is left to take().
std::optional<std::uint32_t> MediaSessions::cookieSecond(const probe::MediaCookie& cookie,
                                                         const probe::Endpoint& source) const {
  std::uint32_t second = 0;
  for (std::size_t i = 0; i < 4; ++i) second = (second << 8) | cookie[i];
  const auto hash = hashOf(second, source, key_);
  // In constant time: the time a comparison takes says nothing about the hash.
  if (sodium_memcmp(hash.data(), cookie.data() + 4, hash.size()) != 0) return std::nullopt;
  return second;
}

// With the defaults, a session started at 0 and still sending is live at 60 s and over after it;
// without packets it ends once 5 s have passed.
bool MediaSessions::isLive(const Session& session, Instant now) const {
  return session.used && now - session.started <= limits_.sessionLength &&
         now - session.lastPacket < limits_.idleEnd;
}

bool MediaSessions::shareHasRoom(const SourceKeys& keys, Instant now) const {
  // Level 0 (the IPv4 address or /64) is skipped, so kShares[0] is never read; with a key count of
  // 1 both loops do nothing and there is room.
  constexpr std::array<std::size_t, SourceTable::kMaxKeys> kShares{1, kSlash56Share, kSlash48Share};
  std::array<std::size_t, SourceTable::kMaxKeys> held{};
  for (const Session& session : sessions_) {
    if (!isLive(session, now)) continue;
    for (std::size_t level = 1; level < keys.count; ++level)
      held[level] += session.keys.keys[level] == keys.keys[level] ? 1 : 0;
  }
  for (std::size_t level = 1; level < keys.count; ++level) {
    if (held[level] >= kShares[level]) return false;
  }
  return true;
}

// RFC 3550 appendix A.8, in microseconds: D is the difference of the
// arrivals less that of the timestamps (their difference modulo 2^32, so a
// timestamp that wraps is no jump), and J moves a sixteenth of the way to |D|.
void MediaSessions::countArrival(Session& session, const probe::MediaPacket& packet,
                                 Instant arrival) {
  // The first packet has no earlier one to compare with, so it is only stored.
  if (session.received > 0) {
    // The int32 cast gives the signed tick difference across a wrap: 0xFFFFFFF0 then 0x10 is +32
    // ticks, 4000 microseconds.
    const auto ticks = static_cast<std::int32_t>(packet.rtp.timestamp - session.lastTimestamp);
    const std::int64_t d = duration_cast<microseconds>(arrival - session.lastArrival).count() -
                           std::int64_t{ticks} * kMicrosPerTick;
    const auto magnitude = static_cast<std::uint64_t>(d < 0 ? -d : d);
    // Keeps sixteen times J in integers: from 0, |D| of 1600 gives 1600, a jitter of 100
    // microseconds.
    session.jitter16 = session.jitter16 + magnitude - ((session.jitter16 + 8) >> 4);
  }
  session.lastArrival = arrival;
  session.lastTimestamp = packet.rtp.timestamp;
  ++session.received;
}

MediaVerdict MediaSessions::take(const probe::Endpoint& source, const probe::MediaPacket& packet,
                                 Instant now, Instant arrival, int trafficClass,
                                 probe::MediaEcho& echo) {
  const std::optional<std::uint32_t> second = cookieSecond(packet.cookie, source);
  const std::uint32_t nowSecond = secondOf(now);
  // With a 65-second lifetime, a cookie from second 1000 passes through second 1065 and fails at
  // 1066; a future second also fails.
  if (!second || *second > nowSecond ||
      nowSecond - *second > static_cast<std::uint32_t>(limits_.cookieLifetime.count())) {
    return MediaVerdict::kBadCookie;
  }
  const SourceKeys keys = sourceKeysOf(source.address);
  // Matching on the narrowest key alone means another port or cookie from the same address or /64
  // lands on the same place.
  const auto same = [&](const Session& s) { return s.used && s.keys.keys[0] == keys.keys[0]; };
  auto session = std::find_if(sessions_.begin(), sessions_.end(), same);
  const bool ours =
      session != sessions_.end() && session->source == source && session->cookieSecond == *second;
  if (session != sessions_.end() && !ours) {
    // A live session of the same source but another endpoint or cookie blocks this one.
    if (isLive(*session, now)) return MediaVerdict::kBusy;
    // An older cookie of the same socket would start its time again.
    if (session->source == source && *second <= session->cookieSecond) return MediaVerdict::kOver;
  }
  if (!ours) {
    // A new session: its source's place, or a free one, and room in the
    // shares of its networks.
    if (!shareHasRoom(keys, now)) return MediaVerdict::kTableFull;
    // The source's own dead place is reused first, otherwise the first place that is not live.
    if (session == sessions_.end()) {
      session = std::find_if(sessions_.begin(), sessions_.end(),
                             [&](const Session& s) { return !isLive(s, now); });
      if (session == sessions_.end()) return MediaVerdict::kTableFull;
    }
    *session = {true, keys, source, *second, now, now};
  }
  // Checked again for a session that was already ours: a stream that keeps sending still ends
  // after sessionLength.
  if (now - session->started > limits_.sessionLength) return MediaVerdict::kOver;

  session->lastPacket = now;
  // Counted before the buckets, so received and jitter include packets that are then limited.
  countArrival(*session, packet, arrival);
  // A packet refused by its session's bucket returns here and spends nothing of the total bucket.
  if (!sessionRule_.take(session->bucketFullAt, now)) return MediaVerdict::kLimited;
  if (!totalRule_.take(totalFullAt_, now)) return MediaVerdict::kTotalLimited;

  // The echo sequence is a 16-bit counter and wraps after 65535.
  echo.rtp = {packet.rtp.marker, session->echoes++, packet.rtp.timestamp, packet.rtp.ssrc};
  echo.answeredSequence = packet.rtp.sequence;
  echo.sentMicros = packet.sentMicros;
  echo.received = session->received;
  echo.jitterMicros = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(session->jitter16 >> 4, std::numeric_limits<std::uint32_t>::max()));
  // The DSCP is the top six bits: a class of 184 gives 46.
  echo.dscp = trafficClass < 0 ? probe::kDscpUnknown : static_cast<std::uint8_t>(trafficClass >> 2);
  return MediaVerdict::kEcho;
}

std::optional<std::uint32_t> MediaSessions::busyFor(const probe::Endpoint& source,
                                                    Instant now) const {
  const SourceKeys keys = sourceKeysOf(source.address);
  std::optional<Instant> freeAt;
  // A stream still sending frees its place at its length at the latest; one
  // gone quiet (a second without one of its 50 packets a second) when it is
  // idle, seconds away: another check behind the same address is told that.
  const auto wait = [&](const Session& session) {
    Instant over = session.started + limits_.sessionLength;
    // A session quiet for kQuiet may end at idleEnd after its last packet, sooner than its length.
    if (now - session.lastPacket >= kQuiet)
      over = std::min(over, session.lastPacket + limits_.idleEnd);
    freeAt = freeAt ? std::min(*freeAt, over) : over;
  };
  const auto live = [&](const Session& s) { return isLive(s, now); };
  const auto holder = std::find_if(sessions_.begin(), sessions_.end(), [&](const Session& s) {
    return live(s) && s.keys.keys[0] == keys.keys[0];
  });
  if (holder != sessions_.end()) {
    // The source's own live session needs no wait.
    if (holder->source == source) return std::nullopt;
    wait(*holder);
  } else if (!shareHasRoom(keys, now)) {
    for (const Session& session : sessions_) {
      if (live(session) && session.keys.keys[keys.count - 1] == keys.keys[keys.count - 1])
        wait(session);
    }
  } else if (std::all_of(sessions_.begin(), sessions_.end(), live)) {
    for (const Session& session : sessions_) wait(session);
  }
  if (!freeAt) return std::nullopt;
  // Rounded up to whole seconds, never below 1: 0.2 s left gives 1.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(*freeAt - now).count();
  return static_cast<std::uint32_t>(std::max<std::int64_t>(seconds, 1));
}

std::size_t MediaSessions::active(Instant now) const {
  return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                                [&](const Session& s) { return isLive(s, now); }));
}

}  // namespace responder
