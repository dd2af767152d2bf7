// The built responder when the system refuses it something: a socket option
// at start, or reads and waits while it runs (made to fail by a preloaded
// library, see failing_calls.cpp).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "responder_process.h"
#include "support/udp_peer.h"

namespace {

using namespace std::chrono_literals;
using namespace responder_test;
using testsupport::UdpPeer;

// The responder's first pause after a failure; it only grows from there.
constexpr auto kFirstPause = 10ms;

Launch failing(const std::string& variable) {
  // A sanitizer runtime insists on being loaded first; this library comes
  // before it, harmlessly.
  const char* asan = std::getenv("ASAN_OPTIONS");
  Launch launch;
  launch.env = {std::string("LD_PRELOAD=") + FAILING_CALLS_PATH, variable,
                std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                    "verify_asan_link_order=0"};
  return launch;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::uint64_t receiveErrors(const std::string& summary) {
  std::smatch match;
  if (!std::regex_search(summary, match, std::regex("receive-errors ([0-9]+)"))) return 0;
  return std::stoull(match[1]);
}

// Broadcasts to IPv4 peers of "::" are told apart only with IP_PKTINFO: a
// responder that cannot have it must not run, whichever the socket.
TEST(ResponderSystemFailure, WithoutIpPktinfoItRefusesToStart) {
  for (const char* listen : {"0.0.0.0", "::"}) {
    const Finished finished = runResponder({"--listen", listen, "--port", "0"},
                                           failing("DORODURUR_TEST_NO_IP_PKTINFO=1"));
    const std::string shown = std::string(listen) == "::" ? "[::]:0" : "0.0.0.0:0";
    EXPECT_EQ(finished.exitCode, 1) << listen;
    EXPECT_EQ(finished.err,
              "dorodurur-responder: cannot listen on " + shown + ": Protocol not available\n");
  }
}

class FailingCall : public ::testing::TestWithParam<const char*> {
 protected:
  std::string variable(long calls) const {
    std::string name = GetParam();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "DORODURUR_TEST_FAIL_" + name + "=" + std::to_string(calls);
  }
  std::string logLine() const {
    return std::string("dorodurur-responder: ") + GetParam() +
           " failed: Cannot allocate memory; trying again after pauses\n";
  }
};

TEST_P(FailingCall, AFewFailuresAreLoggedOnceCountedAndOutlived) {
  constexpr long kFailures = 3;
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"},
                             failing(variable(kFailures)));
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), kProbe));
  const auto reply = client.receive(kReplyWait);
  ASSERT_TRUE(reply) << "no answer once the failures were over";
  EXPECT_EQ(reply->text, "OK 127.0.0.1:" + std::to_string(client.port()));
  const Finished finished = responder.stop(SIGTERM);
  EXPECT_EQ(finished.exitCode, 0);
  EXPECT_EQ(occurrences(finished.err, logLine()), 1u) << finished.err;
  const std::uint64_t errors = receiveErrors(lastLine(finished.err));
  EXPECT_GE(errors, 1u) << finished.err;
  EXPECT_LE(errors, static_cast<std::uint64_t>(kFailures)) << finished.err;
  EXPECT_TRUE(lastLine(finished.err).starts_with("dorodurur-responder: answered 1, "))
      << finished.err;
}

// Retrying at once would count thousands of failures in the time the pauses
// allow a few dozen at most; and a stop signal still ends it.
TEST_P(FailingCall, FailuresThatGoOnArePausedBetweenAndStillStop) {
  const auto start = std::chrono::steady_clock::now();
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"},
                             failing(variable(1000000000)));
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), kProbe));  // keeps the socket readable
  std::this_thread::sleep_for(500ms);
  const Finished finished = responder.stop(SIGTERM);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(finished.exitCode, 0) << finished.err;
  EXPECT_EQ(occurrences(finished.err, logLine()), 1u) << finished.err;
  const std::uint64_t errors = receiveErrors(lastLine(finished.err));
  EXPECT_GE(errors, 1u) << finished.err;
  EXPECT_LE(errors, static_cast<std::uint64_t>(1 + elapsed / kFirstPause)) << finished.err;
  EXPECT_FALSE(client.receive(0ms));
}

INSTANTIATE_TEST_SUITE_P(PollAndRecvmmsg, FailingCall, ::testing::Values("poll", "recvmmsg"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
