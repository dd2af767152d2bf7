// The built check beside the responder's limits and a lossy link, run as a
// user runs it: loss is never read as a method the router dropped nor as the
// responder's limit, that limit is said on the responder's word alone, a
// media table that other sources hold or a flood of cookie requests in
// forged names is the responder's busy and never the path's blocked or
// one-way, and silence on 5060 beside answered media is SIP's port filtered.
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lab_fixture.h"
#include "probe/media_format.h"

namespace lab {
namespace {

using nlohmann::json;

constexpr int kUnknown = 3;
const char* const kMediaPort = "5004";

int silentProbes(const json& report) {
  return static_cast<int>(
      std::count_if(report["probes"].begin(), report["probes"].end(),
                    [](const json& probe) { return probe["outcome"] == "silent"; }));
}

// UDP sockets in the server's namespace, one bound to each address, which
// is added to its loopback device first: sources of their own beside the
// check's, on the responder's host so that no route is needed for them.
// Each is connected to the responder's media port.
class Sources {
 public:
  Sources(const Lab& lab, const std::vector<std::string>& addresses, const char* server) {
    std::string batch;
    for (const std::string& address : addresses) {
      batch += "addr add " + address +
               (address.find(':') == std::string::npos ? "/32" : "/128 nodad") + " dev lo\n";
    }
    runOrThrow({"ip", "-n", lab.server().name(), "-batch", "-"}, batch);
    sockets_ = lab.server().run([&] {
      std::vector<int> opened;
      opened.reserve(addresses.size());
      for (const std::string& address : addresses) opened.push_back(connected(address, server));
      return opened;
    });
  }
  ~Sources() {
    for (const int fd : sockets_) ::close(fd);
  }
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;

  const std::vector<int>& sockets() const noexcept { return sockets_; }

 private:
  static addrinfo* resolved(const std::string& host, const char* port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port, &hints, &found) != 0) {
      throw std::runtime_error("lab: not an address: " + host);
    }
    return found;
  }

  static int connected(const std::string& address, const char* server) {
    addrinfo* local = resolved(address, "0");
    addrinfo* remote = resolved(server, kMediaPort);
    const int fd = ::socket(local->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::bind(fd, local->ai_addr, local->ai_addrlen) == 0 &&
                    ::connect(fd, remote->ai_addr, remote->ai_addrlen) == 0;
    ::freeaddrinfo(local);
    ::freeaddrinfo(remote);
    if (!ok) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("lab: no socket from " + address);
    }
    return fd;
  }

  std::vector<int> sockets_;
};

// Sends from a thread of its own every period until it ends (at most
// kLongest): what the media holders and the flood share.
class Every {
 public:
  static constexpr auto kLongest = 50s;

  Every(std::chrono::milliseconds period, std::function<void()> send)
      : thread_([this, period, send = std::move(send)] {
          const auto end = std::chrono::steady_clock::now() + kLongest;
          std::unique_lock lock(mutex_);
          while (!stop_ && std::chrono::steady_clock::now() < end) {
            send();
            wake_.wait_for(lock, period, [this] { return stop_; });
          }
        }) {}
  ~Every() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Every(const Every&) = delete;
  Every& operator=(const Every&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

void sendCookieRequest(int fd, probe::MediaNonce nonce) {
  probe::CookieRequestText request{};
  probe::formatCookieRequest(nonce, request);
  (void)::send(fd, request.data(), request.size(), MSG_DONTWAIT);
}

// A session for each source, held as a call that goes on holds it: a cookie
// each, then a packet every 2 s, within the 5 s after which the responder
// ends an idle session, until the holders end.
class MediaHolders {
 public:
  MediaHolders(const Lab& lab, const std::vector<std::string>& addresses, const char* server)
      : sources_(lab, addresses, server) {
    const std::vector<int>& fds = sources_.sockets();
    for (std::size_t i = 0; i < fds.size(); ++i) sendCookieRequest(fds[i], i + 1);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (const auto cookie = cookieFrom(fds[i], i + 1)) held_.push_back({fds[i], *cookie});
    }
    for (Held& held : held_) sendPacket(held);
    keepAlive_.emplace(2s, [this] {
      for (Held& held : held_) sendPacket(held);
    });
  }

  // The sources that got a session.
  std::size_t held() const noexcept { return held_.size(); }

 private:
  struct Held {
    int fd;
    probe::MediaCookie cookie;
    std::uint16_t sequence = 0;
  };

  // The cookie of an answer that says no BUSY, within 2 s.
  static std::optional<probe::MediaCookie> cookieFrom(int fd, probe::MediaNonce nonce) {
    pollfd readable{fd, POLLIN, 0};
    while (::poll(&readable, 1, 2000) > 0) {
      std::array<std::uint8_t, probe::kMaxCookieAnswerSize + 1> buffer{};
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) return std::nullopt;
      const auto answer =
          probe::parseCookieAnswer(std::span(buffer.data(), static_cast<std::size_t>(got)));
      if (answer && answer->nonce == nonce) {
        if (answer->busySeconds) return std::nullopt;
        return answer->cookie;
      }
    }
    return std::nullopt;
  }

  static void sendPacket(Held& held) {
    probe::MediaPacket packet;
    packet.rtp.sequence = held.sequence++;
    packet.rtp.timestamp = packet.rtp.sequence * probe::kMediaSamplesPerPacket;
    packet.rtp.ssrc = static_cast<std::uint32_t>(held.fd);
    packet.cookie = held.cookie;
    probe::MediaPacketBytes bytes{};
    probe::formatMediaPacket(packet, bytes);
    (void)::send(held.fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
  }

  Sources sources_;
  std::vector<Held> held_;
  std::optional<Every> keepAlive_;  // ends first
};

// Cookie requests in the names of many sources at perSecond, none of which
// reads what comes back, as forged sources cannot.
class CookieFlood {
 public:
  CookieFlood(const Lab& lab, const std::vector<std::string>& addresses, const char* server,
              int perSecond)
      : sources_(lab, addresses, server), flood_(10ms, [this, perSecond] {
          const std::vector<int>& fds = sources_.sockets();
          for (int i = 0; i < perSecond / 100; ++i) {
            sendCookieRequest(fds[sent_ % fds.size()], sent_ + 1);
            ++sent_;
          }
        }) {}

  std::uint64_t sent() const noexcept { return sent_; }

 private:
  Sources sources_;
  std::atomic<std::uint64_t> sent_ = 0;
  Every flood_;  // ends first
};

std::vector<std::string> numbered(const std::string& before, int first, int count,
                                  const std::string& after = "", bool hex = false) {
  std::vector<std::string> addresses;
  addresses.reserve(static_cast<std::size_t>(count));
  for (int n = first; n < first + count; ++n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, hex ? "%x" : "%d", n);
    addresses.push_back(before);
    addresses.back() += digits;
    addresses.back() += after;
  }
  return addresses;
}

// 10% lost each way: a probe or its reply is lost 19% of the time.
const LinkImpairment kTenPercentEachWay = bothWays({.lossPercent = 10});

// Five --alg runs over the lossy link, side by side from the router's one
// address, with room for them all in the responder's limits (its `limited`
// counter shows it held nothing back): a lost request or answer is the
// link's, never a method the router dropped, so no ALG finding is worse than
// info; the loss shows as alg-lost, or the retries got through.
TEST_F(ImpairedLabTest, AlgOverLossNeverCallsAMethodDropped) {
  constexpr int kRuns = 5;
  const Lab lab({}, kTenPercentEachWay);
  auto responder = startResponder(lab, kServerHost, {"--rate", "200", "--burst", "200"});
  std::vector<std::future<CheckRun>> runs;
  runs.reserve(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::async(std::launch::async, [&] {
      return runCheck(lab, {"-c", "2", "-i", "0.2", "-W", "1", "--alg", kServerHost}, 45s);
    }));
  }
  int lost = 0;
  for (auto& one : runs) {
    const CheckRun run = one.get();
    ASSERT_FALSE(run.report.is_discarded()) << run.err;
    for (const json& finding : run.report["findings"]) {
      if (!finding["id"].get<std::string>().starts_with("alg-")) continue;
      EXPECT_EQ(finding["severity"], "info") << finding.dump(2) << run.report["alg"].dump(2);
    }
    for (const char* id : {"alg-dropped", "alg-no-answer", "alg-unparsable-dropped"}) {
      EXPECT_FALSE(hasFinding(run.report, id)) << id << run.report["alg"].dump(2);
    }
    lost += hasFinding(run.report, "alg-lost");
  }
  EXPECT_EQ(responderCounter(*responder, "limited"), 0u) << responder->err();
  RecordProperty("runs_with_alg_lost", lost);
}

// Three checks at once behind one NAT, 5 probes a second each: 15 a second
// from one address against the default 10 with a burst of 20, so the
// responder drops some of the 120 (3 or 4 in six runs here, the checks
// starting apart). Each check that missed probes says so from the
// responder's own count, and the link, which lost nothing, is not blamed
// for them.
TEST_F(LabTest, ThreeChecksBehindOneNatAreToldTheRespondersLimit) {
  constexpr int kChecks = 3;
  const Lab lab;
  auto responder = startResponder(lab);
  std::vector<std::future<CheckRun>> checks;
  checks.reserve(kChecks);
  for (int i = 0; i < kChecks; ++i) {
    checks.push_back(std::async(std::launch::async, [&] {
      return runCheck(lab, {"-c", "40", "-i", "0.2", "-W", "2", kServerHost}, 40s);
    }));
  }
  int missed = 0;
  for (auto& one : checks) {
    const CheckRun run = one.get();
    ASSERT_FALSE(run.report.is_discarded()) << run.err;
    const int silent = silentProbes(run.report);
    missed += silent;
    if (silent == 0) continue;
    EXPECT_EQ(findingSeverity(run.report, "responder-limited"), "info")
        << run.report["findings"].dump(2);
    const json& limits = run.report["responder_limits"];
    ASSERT_TRUE(limits.is_object()) << run.report.dump(2);
    EXPECT_EQ(limits["probes_limited"], silent) << limits.dump(2);
    EXPECT_EQ(limits["network_loss_percent"], 0) << limits.dump(2);
    EXPECT_GT(run.report["loss_percent"].get<double>(), 0) << run.report.dump(2);
    EXPECT_EQ(run.exitCode, 0) << run.report.dump(2);
  }
  EXPECT_GT(missed, 0) << "the limit held nothing back";
  RecordProperty("missed", missed);
  EXPECT_GT(responderCounter(*responder, "limited"), 0u) << responder->err();
}

// One check alone at 5 a second over the lossy link, far inside the limit:
// what it missed is the link's loss, said as loss, and nothing of a limit.
// 50 probes lose none one time in 40,000.
TEST_F(ImpairedLabTest, OneCheckOverLossIsLossNotTheLimit) {
  const Lab lab({}, kTenPercentEachWay);
  auto responder = startResponder(lab);
  const CheckRun run = runCheck(lab, {"-c", "50", "-i", "0.2", "-W", "1", kServerHost}, 40s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_FALSE(hasFinding(run.report, "responder-limited")) << run.report["findings"].dump(2);
  const double loss = run.report["loss_percent"];
  EXPECT_GT(loss, 0) << run.report.dump(2);
  EXPECT_DOUBLE_EQ(loss, 100.0 * silentProbes(run.report) / 50) << run.report.dump(2);
  // Asked once after the silent probes, the responder says it dropped none;
  // its answer, or the request, may be lost too (null), which leaves the
  // missing probes the link's as well.
  const json& limits = run.report["responder_limits"];
  if (limits.is_object()) {
    EXPECT_EQ(limits["probes_limited"], 0) << limits.dump(2);
    EXPECT_DOUBLE_EQ(limits["network_loss_percent"].get<double>(), loss) << limits.dump(2);
  } else {
    EXPECT_TRUE(limits.is_null()) << limits.dump(2);
  }
  RecordProperty("limits_answered", limits.is_object());
  EXPECT_EQ(responderCounter(*responder, "limited"), 0u) << responder->err();
}

struct FullTableCase {
  const char* name;
  const char* server;
  std::vector<std::string> holders;
};

class MediaTableHeldTest : public LabTest, public testing::WithParamInterface<FullTableCase> {};

// Other sources hold every place a session from the check's address could
// take: the responder tells the check BUSY, for longer than it waits, and
// the check says so, UNKNOWN, with nothing of the path.
TEST_P(MediaTableHeldTest, TheCheckIsToldTheRespondersBusy) {
  const Lab lab;
  const auto responder = startResponder(lab, GetParam().server);
  const MediaHolders holders(lab, GetParam().holders, GetParam().server);
  ASSERT_EQ(holders.held(), GetParam().holders.size());
  std::vector<std::string> args{"-c", "2", "-i", "0.2", "--media=2", GetParam().server};
  if (std::string(GetParam().server).find(':') != std::string::npos) {
    args.insert(args.begin(), "-6");
  }
  const CheckRun run = runCheck(lab, args, 40s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_EQ(run.report["verdict"], "answered") << run.report.dump(2);
  const json& media = run.report["media"];
  EXPECT_EQ(media["verdict"], "responder-busy") << media.dump(2);
  EXPECT_EQ(findingSeverity(run.report, "media-responder-busy"), "unknown")
      << run.report["findings"].dump(2);
  for (const char* id : {"media-one-way", "media-blocked", "media-quality", "media-stopped"}) {
    EXPECT_FALSE(hasFinding(run.report, id)) << id << run.report["findings"].dump(2);
  }
  EXPECT_EQ(run.exitCode, kUnknown) << run.report.dump(2);
}

// The check comes from the router's outside address, 2001:db8::1 over IPv6:
// its /56 is 2001:db8::/56, which holds 4 sessions at most, and its /48
// 2001:db8::/48, which holds 16.
INSTANTIATE_TEST_SUITE_P(
    Lab, MediaTableHeldTest,
    testing::Values(FullTableCase{"SixtyFourIpv4Sources", kServerHost,
                                  numbered("198.51.100.", 1, 64)},
                    FullTableCase{"FourSlash64sOfTheChecksSlash56", kServerHost6,
                                  numbered("2001:db8:0:", 1, 4, "::2")},
                    FullTableCase{"SixteenSlash56sOfTheChecksSlash48", kServerHost6,
                                  numbered("2001:db8:0:", 1, 16, "00::2", true)}),
    [](const testing::TestParamInfo<FullTableCase>& info) { return std::string(info.param.name); });

// 3000 cookie requests a second in the names of 150 sources, far past the
// 100 a second the responder answers over all: three checks with --media
// behind one NAT meanwhile. The cookie requests the flood crowds out, and the
// one session a source may hold, are the responder's limits: each check
// streamed or says the responder was busy, none that the media is blocked.
TEST_F(LabTest, ACookieFloodIsTheRespondersBusyNotBlockedMedia) {
  constexpr int kChecks = 3;
  const Lab lab;
  const auto responder = startResponder(lab);
  const CookieFlood flood(lab, numbered("198.51.100.", 101, 150), kServerHost, 3000);
  std::this_thread::sleep_for(1s);
  std::vector<std::future<CheckRun>> checks;
  checks.reserve(kChecks);
  for (int i = 0; i < kChecks; ++i) {
    checks.push_back(std::async(std::launch::async, [&] {
      return runCheck(lab, {"-c", "2", "-i", "0.2", "--media=2", kServerHost}, 40s);
    }));
  }
  for (auto& one : checks) {
    const CheckRun run = one.get();
    ASSERT_FALSE(run.report.is_discarded()) << run.err;
    const json& media = run.report["media"];
    EXPECT_TRUE(media["verdict"] == "answered" || media["verdict"] == "responder-busy")
        << media.dump(2);
    for (const char* id : {"media-blocked", "media-one-way"}) {
      EXPECT_FALSE(hasFinding(run.report, id)) << id << run.report["findings"].dump(2);
    }
  }
  EXPECT_GT(flood.sent(), 3000u);
  EXPECT_GT(responderCounter(*responder, "cookies-limited"), 1000u) << responder->err();
}

// A second router drops UDP to 5060 and passes the rest: the probes are
// silent, the media stream is answered, and the trace shows where the
// silence starts, after the router that drops.
TEST_F(LabTest, SilenceOn5060BesideAnsweredMediaIsSipsPortFiltered) {
  const Topology topology{{{}, {.udp5060 = Udp5060::kDrop, .masquerade = false}}};
  const Lab lab(topology);
  const auto responder = startResponder(lab);
  const CheckRun run =
      runCheck(lab, {"-c", "2", "-i", "0.2", "-W", "1", "--media=2", "--trace", kServerHost}, 50s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_EQ(run.report["verdict"], "silent") << run.report.dump(2);
  EXPECT_EQ(run.report["media"]["verdict"], "answered") << run.report["media"].dump(2);
  EXPECT_EQ(findingSeverity(run.report, "sip-port-filtered"), "warning")
      << run.report["findings"].dump(2);
  const std::string where = "silent from hop 3 on (after " + routerInsideAddress(topology, 1) + ")";
  for (const json& finding : run.report["findings"]) {
    if (finding["id"] != "sip-port-filtered") continue;
    EXPECT_NE(finding["text"].get<std::string>().find(where), std::string::npos) << where << "\n"
                                                                                 << finding.dump(2);
  }
  // The probes were filtered, not lost.
  EXPECT_FALSE(hasFinding(run.report, "probes-lost")) << run.report["findings"].dump(2);
}

}  // namespace
}  // namespace lab
