#pragma once
// The media port's rules: cookies for the return-routability check, and the
// fixed table of sessions whose packets are echoed.
//
// A cookie is the second it was made and a keyed hash (libsodium's
// crypto_generichash under a key drawn at start) of that second and of the
// source address and port it was made for. Only a packet carrying a cookie
// made for its very source, and not older than the cookie's lifetime, is
// echoed: whoever sends it receives at that source.
//
// A session belongs to one source (an IPv4 address, an IPv6 /64, keyed as the
// rate limits key them) and to one endpoint and cookie, and the /56 and /48
// of an IPv6 source hold a few sessions at most (kSlash56Share,
// kSlash48Share), so that one site cannot fill the table from its /64s; it
// lasts at most
// sessionLength from its first packet and ends early once idle. Its echoes
// are limited per session and over all sessions, by buckets of their own:
// media never spends the limits of the requests on the main port.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "probe/ip_address.h"
#include "probe/media_format.h"
#include "responder/rate_limiter.h"
#include "responder/rate_limits.h"
#include "responder/source_table.h"
#include "responder/token_bucket.h"

namespace responder {

struct MediaLimits {
  // The table, made at start (--media-sessions), 152 bytes a place.
  std::size_t sessions = 64;
  std::uint32_t sessionRate = 60;   // echoes a second in one session
  std::uint32_t sessionBurst = 10;  // and how many of them may bunch
  std::chrono::seconds sessionLength{60};
  std::chrono::seconds idleEnd{5};  // a session with no packet this long is over
  // A 60-second stream, and time to ask for the cookie and start it.
  std::chrono::seconds cookieLifetime{65};
  std::uint32_t totalRate = 2000;  // echoes a second over all sessions
  std::uint32_t totalBurst = 2000;
  // Cookie requests: per source and overall, apart from the other requests.
  RateLimits cookies{2, 5, 100, 100, 4096};
};

enum class MediaVerdict {
  kEcho,
  kBadCookie,     // forged, expired, or made for another source or port
  kBusy,          // another session holds the source
  kOver,          // the session had its time
  kTableFull,     // no free place for a new session, or none in its /56's or /48's share
  kLimited,       // over the session's rate
  kTotalLimited,  // over the rate of all sessions together
};

class MediaSessions {
 public:
  // A session with no packet this long has stopped streaming.
  static constexpr std::chrono::seconds kQuiet{1};

  // Draws the cookie key; throws std::runtime_error when libsodium cannot
  // start.
  explicit MediaSessions(const MediaLimits& limits);

  probe::MediaCookie cookieFor(const probe::Endpoint& source, Instant now) const;

  // Decides on a media packet from source that arrived at `arrival` (the
  // system's receive time, for the jitter; any clock, as long as it is the
  // same for every packet) with the traffic class byte trafficClass (-1:
  // unknown). On kEcho, echo holds the echo to send, to be marked with the
  // packet's DSCP.
  MediaVerdict take(const probe::Endpoint& source, const probe::MediaPacket& packet, Instant now,
                    Instant arrival, int trafficClass, probe::MediaEcho& echo);

  // Sessions neither over nor idle at now.
  std::size_t active(Instant now) const;

  // When no new session could start for source now (another of its
  // source's live, its networks' shares or the table full): the seconds
  // until the one in the way has had its time at the latest, or, gone
  // quiet for kQuiet, until it is idle. nullopt when one could start, or
  // source's own session is live.
  std::optional<std::uint32_t> busyFor(const probe::Endpoint& source, Instant now) const;

 private:
  struct Session {
    bool used = false;
    SourceKeys keys{};
    probe::Endpoint source;
    std::uint32_t cookieSecond = 0;
    Instant started{0};
    Instant lastPacket{0};
    Instant bucketFullAt{0};
    std::uint32_t received = 0;
    std::uint16_t echoes = 0;
    // RFC 3550 appendix A.8: the last packet's arrival and timestamp, and
    // the jitter times 16, in microseconds.
    Instant lastArrival{0};
    std::uint32_t lastTimestamp = 0;
    std::uint64_t jitter16 = 0;
  };

  // The second the cookie was made, when it is genuine for source.
  std::optional<std::uint32_t> cookieSecond(const probe::MediaCookie& cookie,
                                            const probe::Endpoint& source) const;
  bool isLive(const Session& session, Instant now) const;
  // Whether the /56 and /48 of a source that holds no session yet have room
  // for one more.
  bool shareHasRoom(const SourceKeys& keys, Instant now) const;
  static void countArrival(Session& session, const probe::MediaPacket& packet, Instant arrival);

  MediaLimits limits_;
  std::array<unsigned char, 32> key_{};
  std::vector<Session> sessions_;
  TokenBucketRule sessionRule_;
  TokenBucketRule totalRule_;
  Instant totalFullAt_{0};
};

}  // namespace responder
