// The media port, against the built responder on loopback: the cookie, the
// echoes, what they say, the DSCP both ways, and the limits.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "probe/media_format.h"
#include "probe/source_ports.h"
#include "responder_process.h"
#include "support/udp_peer.h"

namespace {

using namespace std::chrono_literals;
using namespace responder_test;

// A datagram as the client received it, with the traffic class it came with.
struct Received {
  // Cut to the length recvmsg returned.
  std::vector<std::uint8_t> bytes;
  std::uint16_t fromPort = 0;
  // In host byte order, like fromPort.
  std::uint32_t fromAddress = 0;
  // Stays -1 when no IP_TOS control message came with the datagram.
  int tos = -1;
};

// A media client's socket on a loopback address, which marks what it sends
// with a chosen TOS byte and reads the TOS of what comes back.
class MediaClient {
 public:
  // Each try binds a fresh socket. A socket on a refused port stays open in refused, so the kernel
  // cannot hand that port out again. After 32 tries the last socket is kept even if its port is
  // refused. A failed open ends the loop with ok() false.
  explicit MediaClient(std::uint32_t address = testsupport::kLoopback) {
    // As a UdpPeer's: never a source port the responder refuses, each such
    // socket held until another is bound, so that the next try draws another.
    constexpr int kTries = 32;
    std::vector<int> refused;
    for (int tries = 0; tries < kTries; ++tries) {
      // The previous socket is saved before open overwrites fd_.
      if (fd_ >= 0) refused.push_back(fd_);
      open(address);
      if (!ok_ || !probe::isRefusedSourcePort(port_)) break;
    }
    // Closed only now, so every refused port stayed taken while later binds drew new ones.
    for (const int fd : refused) close(fd);
  }
  ~MediaClient() {
    if (fd_ >= 0) close(fd_);
  }
  MediaClient(const MediaClient&) = delete;
  MediaClient& operator=(const MediaClient&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  // DSCP sits in the top six bits of the TOS byte, so callers pass dscp << 2; for example EF 46
  // becomes 184.
  bool markWith(int tos) { return setsockopt(fd_, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0; }

  // Where send goes: 127.0.0.1 unless set.
  void sendTo(std::uint32_t address) { to_ = address; }

  // True only when the whole datagram was accepted in one sendto.
  bool send(std::uint16_t port, const void* bytes, std::size_t size) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(to_);
    to.sin_port = htons(port);
    return sendto(fd_, bytes, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(size);
  }
  // Formats into the fixed-size packet buffer and sends all of it.
  bool sendPacket(std::uint16_t port, const probe::MediaPacket& packet) {
    probe::MediaPacketBytes bytes;
    probe::formatMediaPacket(packet, bytes);
    return send(port, bytes.data(), bytes.size());
  }

  // The poll is bounded by wait, so 0ms only checks what is already queued. Returns nullopt on
  // timeout or on a failed recvmsg.
  std::optional<Received> receive(std::chrono::milliseconds wait) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    Received received;
    // A datagram longer than 2048 bytes is cut to this size.
    received.bytes.resize(2048);
    // Room for the IP_TOS control message that IP_RECVTOS in open asks the kernel to attach.
    alignas(cmsghdr) std::array<unsigned char, 64> control{};
    sockaddr_in from{};
    iovec vector{received.bytes.data(), received.bytes.size()};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    const ssize_t size = recvmsg(fd_, &header, 0);
    if (size < 0) return std::nullopt;
    received.bytes.resize(static_cast<std::size_t>(size));
    received.fromPort = ntohs(from.sin_port);
    received.fromAddress = ntohl(from.sin_addr.s_addr);
    // Walks every control message. The last IP_TOS found wins, and tos keeps -1 if there is none.
    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr;
         message = CMSG_NXTHDR(&header, message)) {
      if (message->cmsg_level == IPPROTO_IP && message->cmsg_type == IP_TOS) {
        // The TOS arrives as the first byte of the message data.
        received.tos = *CMSG_DATA(message);
      }
    }
    return received;
  }

  // Asks for a cookie from this very socket; nullopt when none came.
  std::optional<probe::MediaCookie> cookie(std::uint16_t port) {
    // The nonce is fixed, so the answer can be matched to this request by value.
    probe::CookieRequestText request;
    probe::formatCookieRequest(0x0123456789abcdefULL, request);
    if (!send(port, request.data(), request.size())) return std::nullopt;
    const std::optional<Received> answer = receive(kReplyWait);
    if (!answer) return std::nullopt;
    // The answer must fit within the request's size, checked as well as parsed.
    EXPECT_LE(answer->bytes.size(), request.size()) << "never larger than the request";
    const auto parsed = probe::parseCookieAnswer(answer->bytes);
    if (!parsed) return std::nullopt;
    EXPECT_EQ(parsed->nonce, 0x0123456789abcdefULL);
    EXPECT_EQ(parsed->source, "127.0.0.1:" + std::to_string(port_));
    return parsed->cookie;
  }

 private:
  // A socket of its own on address, at the system's choice of port.
  void open(std::uint32_t address) {
    // Binds to port 0, so the kernel picks the port. ok_ needs the socket, IP_RECVTOS and bind all
    // to succeed. If any fails, getsockname reads back nothing and port_ stays 0.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    const int on = 1;
    ok_ = fd_ >= 0 && setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on) == 0 &&
          bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    socklen_t size = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
  }

  // -1 while no socket is open; the destructor closes it only when it is not -1.
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
  // Host byte order; send converts it.
  std::uint32_t to_ = testsupport::kLoopback;
};

// The marker bit is set only on sequence 0 and the timestamp advances 160 per sequence. For
// example, sequence 3 gives timestamp 480 and a sent time of 7003.
probe::MediaPacket packet(const probe::MediaCookie& cookie, std::uint16_t sequence) {
  return {{sequence == 0, sequence, 160u * sequence, 0xca11}, cookie, 7000u + sequence};
}

// Passes a missing datagram through as nullopt. An echo must have exactly the size of a media
// packet before it is parsed.
std::optional<probe::MediaEcho> echoOf(const std::optional<Received>& received) {
  if (!received) return std::nullopt;
  EXPECT_EQ(received->bytes.size(), probe::kMediaPacketSize) << "as large as the packet";
  return probe::parseMediaEcho(received->bytes);
}

// The cookie request sent to the probe port is what the summary counts as ignored 1. Each of the
// five packets must be echoed once, from the media port, with its header, sequence and sent time
// handed back.
TEST(ResponderMedia, EchoesEachPacketThatCarriesItsCookie) {
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  ASSERT_NE(responder.mediaPort(), 0) << responder.err();
  MediaClient client;
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE(client.cookie(responder.port())) << "a cookie from the probe port";
  const std::optional<probe::MediaCookie> cookie = client.cookie(responder.mediaPort());
  ASSERT_TRUE(cookie) << "no cookie";
  constexpr std::uint16_t kPackets = 5;
  for (std::uint16_t i = 0; i < kPackets; ++i) {
    ASSERT_TRUE(client.sendPacket(responder.mediaPort(), packet(*cookie, i)));
    const std::optional<Received> received = client.receive(kReplyWait);
    ASSERT_TRUE(received) << "no echo of packet " << i;
    EXPECT_EQ(received->fromPort, responder.mediaPort());
    const std::optional<probe::MediaEcho> echo = echoOf(received);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->rtp, (probe::RtpHeader{i == 0, i, 160u * i, 0xca11}));
    EXPECT_EQ(echo->answeredSequence, i);
    EXPECT_EQ(echo->sentMicros, 7000u + i);
    // The session's running count of packets: 1 for packet 0, up to 5 for packet 4.
    EXPECT_EQ(echo->received, i + 1u);
  }
  EXPECT_FALSE(client.receive(0ms)) << "more than one echo a packet";
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 0, ignored 1, limited 0, media-echoed 5, "
            "media-cookies 1");
}

TEST(ResponderMedia, AlsoEchoesOnTheAlternateAddress) {
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0", "--alternate", "127.0.0.2",
                              "--alternate-port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  MediaClient client;
  ASSERT_TRUE(client.ok());
  client.sendTo(testsupport::kLoopback2);
  const std::optional<probe::MediaCookie> cookie = client.cookie(responder.mediaPort());
  ASSERT_TRUE(cookie) << responder.err();
  ASSERT_TRUE(client.sendPacket(responder.mediaPort(), packet(*cookie, 0)));
  const std::optional<Received> received = client.receive(kReplyWait);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->fromAddress, testsupport::kLoopback2) << "from the address it came to";
  EXPECT_EQ(received->fromPort, responder.mediaPort());
  EXPECT_TRUE(echoOf(received));
}

// The packet that follows, with a good cookie, is echoed; an echo that was
// coming would have arrived first.
TEST(ResponderMedia, EchoesNothingWithoutTheCookieOfTheVerySource) {
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  MediaClient client;
  MediaClient otherPort;
  MediaClient otherAddress(testsupport::kLoopback2);
  ASSERT_TRUE(client.ok() && otherPort.ok() && otherAddress.ok());
  const std::optional<probe::MediaCookie> cookie = client.cookie(responder.mediaPort());
  ASSERT_TRUE(cookie);
  // A one-bit change in byte 19 of a real cookie.
  probe::MediaCookie forged = *cookie;
  forged[19] ^= 0x80;
  struct Case {
    const char* what;
    MediaClient& from;
    probe::MediaCookie cookie;
  };
  // Each case gets 300ms for an echo that must not come.
  const std::vector<Case> cases = {
      {"no cookie", client, {}},
      {"a forged cookie", client, forged},
      {"from another port", otherPort, *cookie},
      {"from another address", otherAddress, *cookie},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.from.sendPacket(responder.mediaPort(), packet(c.cookie, 1)));
    EXPECT_FALSE(c.from.receive(300ms)) << c.what;
  }
  // A probe sent to the media port. ignored 1 and media-echoed 1 in the summary show that the four
  // refused packets are counted in neither.
  const std::string probeAtTheMediaPort = std::string(kProbe);
  ASSERT_TRUE(
      client.send(responder.mediaPort(), probeAtTheMediaPort.data(), probeAtTheMediaPort.size()));
  // The echo of this packet proves the probe before it was not answered, since an answer would
  // have been queued first.
  ASSERT_TRUE(client.sendPacket(responder.mediaPort(), packet(*cookie, 2)));
  const std::optional<probe::MediaEcho> echo = echoOf(client.receive(kReplyWait));
  ASSERT_TRUE(echo) << "the probe went unanswered, the packet with its cookie was echoed";
  EXPECT_EQ(echo->answeredSequence, 2);
  EXPECT_EQ(echo->received, 1u) << "the refused packets are not the session's";
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 0, ignored 1, limited 0, media-echoed 1, "
            "media-cookies 1");
}

// Each case marks the outgoing packet with dscp << 2. The echo must report the DSCP as it arrived
// and carry the same marking itself; for example, AF41 34 is sent as TOS 136.
TEST(ResponderMedia, SaysTheDscpItSawAndMarksTheEchoWithIt) {
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  MediaClient client;
  ASSERT_TRUE(client.ok());
  const std::optional<probe::MediaCookie> cookie = client.cookie(responder.mediaPort());
  ASSERT_TRUE(cookie);
  struct Case {
    int dscp;
    const char* what;
  };
  const std::vector<Case> cases = {{46, "EF"}, {0, "best effort"}, {10, "AF11"}, {34, "AF41"}};
  // Rises across the cases, so each packet has its own sequence within one session.
  std::uint16_t sequence = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(client.markWith(c.dscp << 2));
    ASSERT_TRUE(client.sendPacket(responder.mediaPort(), packet(*cookie, sequence++)));
    const std::optional<Received> received = client.receive(kReplyWait);
    ASSERT_TRUE(received) << c.what;
    const std::optional<probe::MediaEcho> echo = echoOf(received);
    ASSERT_TRUE(echo) << c.what;
    EXPECT_EQ(echo->dscp, c.dscp) << c.what << ": as it arrived";
    EXPECT_EQ(received->tos, c.dscp << 2) << c.what << ": the echo's own marking";
  }
}

// ", name N" in the summary line; 0 when it is not there.
int counterIn(const std::string& summary, const std::string& name) {
  // The number starts name.size() + 3 characters after the match: 2 for ", " and 1 for the space.
  // With ", media-limited 20", name is 13 characters, so stoi reads "20" from at + 16.
  const std::size_t at = summary.find(", " + name + " ");
  return at == std::string::npos ? 0 : std::stoi(summary.substr(at + name.size() + 3));
}

// Thirty packets are sent at once. The first case meets the per-session limit (burst 10, refill
// 60/s), the second a total --media-rate of 4. The echo count must lie between the burst and the
// burst plus what refilled by the last echo. For example, 10 + 60 × 0.2 s + 1 = 23 echoes at most
// after 0.2 s.
TEST(ResponderMedia, ASessionAndAllSessionsAreCappedAndCounted) {
  struct Case {
    std::vector<std::string> args;
    int burst;    // echoes of 30 sent at once
    double rate;  // its refill a second, while they are read
    std::string counter;
  };
  const std::vector<Case> cases = {
      {{}, 10, 60, "media-limited"},  // a session's burst and rate
      {{"--media-rate", "4"}, 4, 4, "media-total-limited"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--listen", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ResponderProcess responder(args);
    ASSERT_TRUE(responder.listening()) << responder.err();
    MediaClient client;
    ASSERT_TRUE(client.ok());
    const std::optional<probe::MediaCookie> cookie = client.cookie(responder.mediaPort());
    ASSERT_TRUE(cookie);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint16_t i = 0; i < 30; ++i) {
      ASSERT_TRUE(client.sendPacket(responder.mediaPort(), packet(*cookie, i)));
    }
    int echoes = 0;
    std::uint32_t lastReceived = 0;
    auto lastEcho = start;
    // Reading ends once no echo arrives within 500ms.
    while (const std::optional<probe::MediaEcho> echo = echoOf(client.receive(500ms))) {
      ++echoes;
      lastReceived = echo->received;
      lastEcho = std::chrono::steady_clock::now();
    }
    // Beyond the burst, only what refilled while the packets were read, all
    // between the first send and the last echo (a loaded machine stretches it).
    const double seconds = std::chrono::duration<double>(lastEcho - start).count();
    EXPECT_GE(echoes, c.burst) << c.counter;
    EXPECT_LE(echoes, c.burst + static_cast<int>(c.rate * seconds) + 1)
        << c.counter << " over " << seconds << " s";
    // The session's count cannot exceed the 30 packets sent.
    EXPECT_LE(lastReceived, 30u);
    const std::string summary = lastLine(responder.stop(SIGTERM).err);
    // The limit this case expects must have counted at least one packet.
    EXPECT_GT(counterIn(summary, c.counter), 0) << summary;
    EXPECT_EQ(
        echoes + counterIn(summary, "media-limited") + counterIn(summary, "media-total-limited"),
        30)
        << "each packet echoed or counted: " << summary;
  }
}

// Media has limits of its own: a source that has spent its probes still gets
// its echoes, and a stream spends none of its probes.
TEST(ResponderMedia, SpendsNoneOfTheProbeLimitsNorTheyItsOwn) {
  // One token a second per source, a burst of one and one a second in total, so one answered probe
  // empties the probe buckets.
  ResponderProcess responder(
      {"--listen", "127.0.0.1", "--port", "0", "--rate", "1", "--burst", "1", "--total-rate", "1"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  testsupport::UdpPeer prober;
  ASSERT_TRUE(prober.send("127.0.0.1", responder.port(), kProbe));
  ASSERT_TRUE(prober.receive(kReplyWait)) << "the probe's one token";
  MediaClient client;
  ASSERT_TRUE(client.ok());
  // The cookie and the five echoes that follow must all pass while the probe buckets are empty.
  const std::optional<probe::MediaCookie> cookie = client.cookie(responder.mediaPort());
  ASSERT_TRUE(cookie) << "the probe limits held the cookie back";
  for (std::uint16_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(client.sendPacket(responder.mediaPort(), packet(*cookie, i)));
    ASSERT_TRUE(echoOf(client.receive(kReplyWait))) << "packet " << i;
  }
  // After 1.1 s a probe bucket holds a token again, unless media traffic spent it.
  std::this_thread::sleep_for(1100ms);  // the probe's bucket refills
  ASSERT_TRUE(prober.send("127.0.0.1", responder.port(), kProbe));
  EXPECT_TRUE(prober.receive(kReplyWait)) << "the echoes spent the probe's token";
}

}  // namespace
