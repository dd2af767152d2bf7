// A flood from many sources at the real responder: afterwards it still
// answers, its memory has not grown, and it answered no faster than its
// overall limit lets it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>

#include "responder_process.h"
#include "support/udp_peer.h"

namespace {

using namespace std::chrono_literals;
using responder_test::Finished;
using responder_test::ResponderProcess;
using testsupport::UdpPeer;

constexpr std::string_view kProbe = "DARED PORT CHECK\r\n";
// Each source sends a probe and a junk datagram from its own socket, on its
// own loopback address: more sources than the responder's table holds.
constexpr std::uint32_t kSources = 50000;
constexpr std::uint32_t kDatagrams = 2 * kSources;
// The responder's overall reply limit.
constexpr double kTotalRate = 1000;
constexpr double kTotalBurst = 1000;
// How many times the fresh client presses, waiting as long as the window does.
constexpr int kPresses = 5;

// 127.16.0.0 and up: clear of the addresses other tests use.
std::uint32_t sourceAddress(std::uint32_t i) { return (127u << 24) | (16u << 16) | i; }

std::uint32_t flood(std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::uint32_t sent = 0;
  for (std::uint32_t i = 0; i < kSources; ++i) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(sourceAddress(i));
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) {
      const auto* address = reinterpret_cast<sockaddr*>(&to);
      sent += sendto(fd, kProbe.data(), kProbe.size(), 0, address, sizeof to) > 0 ? 1 : 0;
      sent += sendto(fd, "flood", 5, 0, address, sizeof to) > 0 ? 1 : 0;
    }
    close(fd);
  }
  return sent;
}

TEST(ResponderFlood, StillAnswersAndKeepsItsMemoryAfterAFloodFromManySources) {
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  {
    UdpPeer warmUp;
    ASSERT_TRUE(warmUp.send("127.0.0.1", responder.port(), kProbe));
    ASSERT_TRUE(warmUp.receive(2000ms));
  }
  const long peakBefore = responder.memoryKiB("VmHWM");
  ASSERT_GT(peakBefore, 0);

  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t sent = flood(responder.port());
  EXPECT_EQ(sent, kDatagrams);

  // A fresh client presses like a window user: a probe, a wait of up to a
  // second. While the overall limit is spent the flood's last probes take
  // the replies; it is back within moments.
  UdpPeer fresh;
  int presses = 0;
  bool answered = false;
  while (!answered && presses < kPresses) {
    ++presses;
    ASSERT_TRUE(fresh.send("127.0.0.1", responder.port(), kProbe));
    const auto reply = fresh.receive(1000ms);
    answered = reply && reply->text == "OK 127.0.0.1:" + std::to_string(fresh.port());
  }
  EXPECT_TRUE(answered) << "no answer to " << kPresses << " presses after the flood";

  const long peakAfter = responder.memoryKiB("VmHWM");
  const long residentAfter = responder.memoryKiB("VmRSS");
  const Finished finished = responder.stop(SIGTERM);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(finished.exitCode, 0);

  // Nothing is allocated per datagram or per source: the peak stays put.
  EXPECT_LE(peakAfter - peakBefore, 1024)
      << "VmHWM grew from " << peakBefore << " to " << peakAfter << " KiB";

  std::smatch counts;
  const std::string summary = responder_test::lastLine(finished.err);
  ASSERT_TRUE(
      std::regex_match(summary, counts,
                       std::regex("dorodurur-responder: answered ([0-9]+), ignored ([0-9]+), "
                                  "limited ([0-9]+)")))
      << summary;
  const double answeredCount = std::stod(counts[1]);
  const double ignoredCount = std::stod(counts[2]);
  const double limitedCount = std::stod(counts[3]);
  // The warm-up probe, the presses and the flood; the system may drop some
  // of the flood when the responder's receive buffer is full.
  EXPECT_LE(answeredCount + ignoredCount + limitedCount, 1 + presses + sent);
  EXPECT_LE(answeredCount, kTotalBurst + kTotalRate * seconds + 1);
  EXPECT_GT(limitedCount, 0);

  std::printf(
      "flood: %u datagrams from %u sources in %.2f s; received %.0f (answered %.0f, ignored %.0f, "
      "limited %.0f); fresh client answered on press %d; VmHWM %ld -> %ld KiB, VmRSS %ld KiB\n",
      sent, kSources, seconds, answeredCount + ignoredCount + limitedCount, answeredCount,
      ignoredCount, limitedCount, presses, peakBefore, peakAfter, residentAfter);
  RecordProperty("presses", presses);
  RecordProperty("vmhwm_before_kib", static_cast<int>(peakBefore));
  RecordProperty("vmhwm_after_kib", static_cast<int>(peakAfter));
}

}  // namespace
