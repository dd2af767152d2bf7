#include "check/media/media_run.h"

#include <array>
#include <chrono>
#include <random>
#include <string>

#include "check/run/seconds.h"
#include "net/socket.h"
#include "net/socket_error.h"
#include "probe/random_seed.h"

namespace check {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCookieTries = 3;

// An even port of the range, from a random place in it on: two checks
// behind one NAT should not pick the same one.
std::uint16_t bindEvenPort(net::UdpSocket& socket, probe::Family family, const PortRange& range,
                           std::mt19937_64& random) {
  const unsigned low = range.low + range.low % 2;
  const unsigned count = (range.high - low) / 2 + 1;
  const unsigned first = static_cast<unsigned>(random() % count);
  for (unsigned i = 0; i < count; ++i) {
    const auto port = static_cast<std::uint16_t>(low + 2 * ((first + i) % count));
    const int code = socket.bind({probe::IpAddress::any(family), port});
    if (code == 0) return port;
    if (code != net::kWsaEaddrinuse && code != net::kWsaEacces) throw net::ESocketError(code);
  }
  throw rtl::Exception("no even port from " + std::to_string(range.low) + " to " +
                       std::to_string(range.high) + " is free for the media");
}

double msSince(Clock::time_point start, Clock::time_point at) {
  return std::chrono::duration<double, std::milli>(at - start).count();
}

class MediaSocket {
 public:
  MediaSocket(const probe::Endpoint& server, const PortRange& ports, std::mt19937_64& random)
      : server_(server) {
    if (!socket_.open(server.family())) throw net::ECannotAllocateSocket();
    localPort_ = bindEvenPort(socket_, server.family(), ports, random);
  }

  std::uint16_t localPort() const noexcept { return localPort_; }

  // Where the system lets a program mark its traffic and tell what came;
  // elsewhere the figures that need it stay unknown.
  bool markExpedited() {
    const int code = socket_.setTrafficClass(kExpeditedForwarding << 2);
    if (code == net::kWsaEopnotsupp) return false;
    net::check(code);
    return true;
  }
  bool askTrafficClass() {
    const int code = socket_.reportTrafficClass();
    if (code == net::kWsaEopnotsupp) return false;
    net::check(code);
    return true;
  }

  void send(const void* data, std::size_t size) {
    std::size_t sent = 0;
    net::check(socket_.sendTo(server_, data, size, sent));
    if (sent != size) throw net::ENotAllBytesSent();
  }

  // Each datagram from the server's media port that comes by the deadline,
  // to `take` with its receive time; a refusal of the port to `refused`.
  // Returns at the deadline.
  template <typename Take, typename Refused>
  void receiveUntil(Clock::time_point deadline, Take take, Refused refused) {
    for (;;) {
      bool readable = false;
      net::check(socket_.waitReadable(deadline, readable));
      if (!readable) return;
      // Bounded: whatever is queued, then the wait again.
      for (int taken = 0; taken < 256; ++taken) {
        const net::Receipt receipt = socket_.receive(buffer_.data(), buffer_.size());
        if (receipt.kind == net::Receipt::Kind::kNothing) break;
        if (receipt.kind == net::Receipt::Kind::kError) throw net::ESocketError(receipt.error);
        if (receipt.kind == net::Receipt::Kind::kRefused) refused();
        if (receipt.kind != net::Receipt::Kind::kDatagram || receipt.from != server_ ||
            receipt.truncated) {
          continue;
        }
        take(std::span<const std::uint8_t>(buffer_.data(), receipt.size), receipt.trafficClass,
             receipt.receivedAt);
      }
    }
  }

 private:
  net::SocketLayer layer_;
  net::UdpSocket socket_;
  probe::Endpoint server_;
  std::uint16_t localPort_ = 0;
  // Room for more than a packet: a longer datagram is no echo.
  std::array<std::uint8_t, probe::kMediaPacketSize + 1> buffer_{};
};

}  // namespace

std::optional<double> busyWaitS(std::uint32_t busySeconds, int waitsSoFar,
                                std::optional<double> runLeftS, int streamSeconds, double answerS) {
  if (waitsSoFar >= kMaxBusyWaits) return std::nullopt;
  const auto wait = static_cast<double>(busySeconds);
  // Then a cookie's answer, the stream, and its last echoes.
  const double after = answerS + streamSeconds + answerS;
  const bool fits = runLeftS ? wait + after <= *runLeftS : wait <= answerS;
  if (!fits) return std::nullopt;
  return wait;
}

MediaTrace runMedia(const probe::Endpoint& server, const MediaSettings& settings) {
  std::mt19937_64 random(probe::randomSeed());
  MediaSocket socket(server, settings.ports, random);
  MediaTrace trace;
  trace.localPort = socket.localPort();
  trace.marked = socket.markExpedited();
  trace.classTold = socket.askTrafficClass();
  const auto timeout = toDuration(settings.timeoutS);
  auto refused = [&trace] { trace.refused = true; };

  // The cookie's answer, asked a few times over loss; empty when none came.
  const auto askCookie = [&]() -> std::optional<probe::CookieAnswer> {
    std::optional<probe::CookieAnswer> got;
    for (int attempt = 0; attempt < kCookieTries && !got && !trace.refused; ++attempt) {
      const probe::MediaNonce nonce = random();
      probe::CookieRequestText request;
      probe::formatCookieRequest(nonce, request);
      socket.send(request.data(), request.size());
      socket.receiveUntil(
          Clock::now() + timeout,
          [&](std::span<const std::uint8_t> datagram, std::optional<std::uint8_t>,
              Clock::time_point) {
            std::optional<probe::CookieAnswer> answer = probe::parseCookieAnswer(datagram);
            if (!got && answer && answer->nonce == nonce) got = answer;
          },
          refused);
    }
    return got;
  };

  std::optional<probe::CookieAnswer> answer;
  for (int waits = 0;; ++waits) {
    answer = askCookie();
    if (!answer || !answer->busySeconds) break;
    const std::optional<double> runLeftS =
        settings.runEnds
            ? std::optional<double>(
                  std::chrono::duration<double>(*settings.runEnds - Clock::now()).count())
            : std::nullopt;
    const std::optional<double> wait =
        busyWaitS(*answer->busySeconds, waits, runLeftS, settings.seconds, settings.timeoutS);
    if (!wait) {
      trace.cookieAnswered = true;
      trace.busySeconds = answer->busySeconds;
      return trace;
    }
    // Whatever comes meanwhile answers no request of this wait.
    socket.receiveUntil(
        Clock::now() + toDuration(*wait),
        [](std::span<const std::uint8_t>, std::optional<std::uint8_t>, Clock::time_point) {},
        refused);
    trace.busyWaitedS += *wait;
  }
  trace.cookieAnswered = answer.has_value();
  // Without a cookie nothing would be echoed: the stream would say no more.
  if (!trace.cookieAnswered) return trace;

  probe::MediaPacket packet;
  packet.cookie = answer->cookie;
  packet.rtp.ssrc = static_cast<std::uint32_t>(random());
  const auto firstSequence = static_cast<std::uint16_t>(random());
  trace.firstTimestamp = static_cast<std::uint32_t>(random());
  const int count = settings.seconds * kMediaPacketsPerSecond;
  trace.sentAtMs.reserve(static_cast<std::size_t>(count));
  trace.echoes.reserve(2 * static_cast<std::size_t>(count));
  std::vector<std::uint8_t> kept(static_cast<std::size_t>(count), 0);  // echoes a packet
  const auto spacing = std::chrono::microseconds(static_cast<int>(kMediaPacketMs * 1000));
  const Clock::time_point start = Clock::now();
  // Each echo at its receive time (the kernel's, where the system stamps
  // datagrams), not when this thread came to read it.
  auto takeEcho = [&](std::span<const std::uint8_t> datagram,
                      std::optional<std::uint8_t> trafficClass, Clock::time_point arrived) {
    const std::optional<probe::MediaEcho> echo = probe::parseMediaEcho(datagram);
    if (!echo || echo->rtp.ssrc != packet.rtp.ssrc) return;
    // A responder echoes each packet once: what passes twice that for a
    // packet, or answers none sent, is a flood, counted and not kept, so
    // that memory follows what was sent. Counted a packet, not over all:
    // a flood of one packet's echoes leaves the others theirs.
    const auto index = static_cast<std::uint16_t>(echo->answeredSequence - firstSequence);
    if (index >= trace.sentAtMs.size() || kept[index] >= 2) {
      ++trace.unkept;
      return;
    }
    ++kept[index];
    trace.echoes.push_back({*echo, msSince(start, arrived), trafficClass});
  };
  probe::MediaPacketBytes bytes;
  for (int i = 0; i < count; ++i) {
    // Each packet against the stream's start, not the last send: late
    // wake-ups do not add up.
    socket.receiveUntil(start + i * spacing, takeEcho, refused);
    packet.rtp.marker = i == 0;  // the start of a talkspurt
    packet.rtp.sequence = static_cast<std::uint16_t>(firstSequence + i);
    packet.rtp.timestamp =
        trace.firstTimestamp + static_cast<std::uint32_t>(i) * probe::kMediaSamplesPerPacket;
    const Clock::time_point now = Clock::now();
    packet.sentMicros = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - start).count());
    probe::formatMediaPacket(packet, bytes);
    socket.send(bytes.data(), bytes.size());
    trace.sentAtMs.push_back(msSince(start, now));
  }
  // The last packets' echoes, for as long as one probe's answer is awaited.
  socket.receiveUntil(start + count * spacing + timeout, takeEcho, refused);
  // No echo at all: another check from this source may have taken the
  // session between the cookie and the stream. The responder tells.
  if (trace.echoes.empty() && trace.unkept == 0 && !trace.refused) {
    if (const std::optional<probe::CookieAnswer> after = askCookie()) {
      trace.busySeconds = after->busySeconds;
    }
  }
  return trace;
}

}  // namespace check
