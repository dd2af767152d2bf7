// The built responder, run for real on loopback.

#include "responder_process.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "probe/delay_format.h"
#include "support/udp_peer.h"

namespace {

using namespace std::chrono_literals;
using responder_test::Finished;
using responder_test::kProbe;
using responder_test::kReplyWait;
using responder_test::lastLine;
using responder_test::ResponderProcess;
using responder_test::runResponder;
using testsupport::UdpPeer;

// Runs the built responder as a separate process on loopback and checks what it does from outside.
// Each ResponderProcess is started with command-line arguments and "--port 0", waits until it
// listens, and reports the port it got. UdpPeer clients then send probes and read the replies,
// checking the text and the source address and port. When a signal stops the process, the last
// line it writes to stderr is a summary counting answered, ignored and limited datagrams. Loopback
// delivers in order and the responder handles datagrams in order, so once a later reply has
// arrived, receive(0ms) shows whether any other reply was sent. runResponder runs an invocation
// that ends by itself and checks its exit code and output.
std::string okFor(const char* address, std::uint16_t port) {
  return "OK " + std::string(address) + ":" + std::to_string(port);
}

TEST(Responder, AnswersAProbeWithTheClientsAddressAndPort) {
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  ASSERT_EQ(client.bindError(), 0);
  // Each of three probes must get exactly one reply, so the summary at the end counts answered 3.
  for (int press = 0; press < 3; ++press) {
    ASSERT_TRUE(client.send("127.0.0.1", responder.port(), kProbe));
    const auto reply = client.receive(kReplyWait);
    ASSERT_TRUE(reply) << "press " << press;
    EXPECT_EQ(reply->text, okFor("127.0.0.1", client.port()));
    EXPECT_EQ(reply->fromAddress, "127.0.0.1");
    EXPECT_EQ(reply->fromPort, responder.port());
  }
  // A zero wait only picks up a datagram that is already queued, so any leftover here is a second
  // reply.
  EXPECT_FALSE(client.receive(0ms)) << "more than one reply to a probe";
  const Finished finished = responder.stop(SIGTERM);
  EXPECT_EQ(finished.exitCode, 0);
  EXPECT_EQ(lastLine(finished.err), "dorodurur-responder: answered 3, ignored 0, limited 0");
}

// The probed address must be the reply's source, or the window drops it;
// on a wildcard socket only IP_PKTINFO gets that right for 127.0.0.2.
class WildcardListen : public ::testing::TestWithParam<const char*> {};

TEST_P(WildcardListen, RepliesFromTheAddressTheProbeCameTo) {
  ResponderProcess responder({"--listen", GetParam(), "--port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  for (const char* target : {"127.0.0.2", "127.0.0.1", "127.3.4.5"}) {
    ASSERT_TRUE(client.send(target, responder.port(), kProbe));
    const auto reply = client.receive(kReplyWait);
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->fromAddress, target);
    EXPECT_EQ(reply->fromPort, responder.port());
    // An IPv4 peer of the "::" socket is shown as plain IPv4.
    EXPECT_EQ(reply->text, okFor("127.0.0.1", client.port()));
  }
}

// The kernel delivers a datagram to 127.255.255.255 to every wildcard socket
// on the port: only the local address it names for the reply (127.0.0.1)
// tells it from a probe sent to us, on the dual-stack socket too.
TEST_P(WildcardListen, LeavesAProbeToTheLoopbackBroadcastUnanswered) {
  ResponderProcess responder({"--listen", GetParam(), "--port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  ASSERT_TRUE(client.enableBroadcast());
  // The broadcast goes out first, so a reply to it would arrive before the reply to the unicast
  // probe below.
  ASSERT_TRUE(client.send("127.255.255.255", responder.port(), kProbe));
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), kProbe));
  const auto reply = client.receive(kReplyWait);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, okFor("127.0.0.1", client.port()));
  EXPECT_FALSE(client.receive(0ms));
  // The count is what tells the two probes apart: their replies would be alike.
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 1, ignored 1, limited 0");
}

INSTANTIATE_TEST_SUITE_P(Ipv4AndDualStack, WildcardListen, ::testing::Values("0.0.0.0", "::"));

bool hasIpv6Loopback() {
  // Binding to ::1 fails on a machine without IPv6 loopback, and that bind error is the whole
  // check.
  UdpPeer probe("::1");
  return probe.bindError() == 0;
}

TEST(Responder, AnswersIpv6PeersInBrackets) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback (::1) on this machine";
  // Tests a specific IPv6 address and the wildcard in turn, and expects an IPv6 peer in brackets,
  // e.g. "OK [::1]:40000".
  for (const char* listen : {"::1", "::"}) {
    ResponderProcess responder({"--listen", listen, "--port", "0"});
    ASSERT_TRUE(responder.listening()) << responder.err();
    UdpPeer client("::1");
    ASSERT_TRUE(client.send("::1", responder.port(), kProbe));
    const auto reply = client.receive(kReplyWait);
    ASSERT_TRUE(reply) << listen;
    EXPECT_EQ(reply->text, "OK [::1]:" + std::to_string(client.port())) << listen;
    EXPECT_EQ(reply->fromAddress, "::1");
  }
}

// A reply, had there been one, would reach the client before the reply to a
// later probe: the responder handles datagrams in order and loopback delivers
// in order. So "nothing before the next real reply" means "not answered",
// with no sleeping.
TEST(Responder, LeavesEverythingButTheExactProbeUnanswered) {
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  // Six datagrams that differ from kProbe: empty, cut to 17 bytes, with a trailing space, with a
  // trailing NUL, a different text, and 4000 bytes. Each must count as ignored, giving ignored 6.
  const std::vector<std::string> junk = {
      "",
      std::string(kProbe.substr(0, 17)),
      std::string(kProbe) + " ",
      std::string(kProbe) + '\0',
      "dared port check\r\n",
      std::string(4000, 'A'),
  };
  for (const std::string& datagram : junk)
    ASSERT_TRUE(client.send("127.0.0.1", responder.port(), datagram));
  // The real probe goes last, so its reply arriving means every junk datagram before it was read
  // and left unanswered.
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), kProbe));
  const auto reply = client.receive(kReplyWait);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, okFor("127.0.0.1", client.port()));
  EXPECT_FALSE(client.receive(0ms));
  const Finished finished = responder.stop(SIGTERM);
  EXPECT_EQ(lastLine(finished.err), "dorodurur-responder: answered 1, ignored 6, limited 0");
}

class RefusedSourcePort : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(RefusedSourcePort, GetsNoReply) {
  const std::uint16_t port = GetParam();
  UdpPeer refused("127.0.0.1", port);
  // Ports below 1024, here 1023 and 53, need privileges to bind. The test skips there, and also
  // when another process holds the port.
  if (refused.bindError() == EACCES) GTEST_SKIP() << "binding port " << port << " needs privileges";
  if (refused.bindError() != 0) {
    GTEST_SKIP() << "port " << port
                 << " is taken on this machine: " << std::strerror(refused.bindError());
  }
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  ASSERT_TRUE(refused.send("127.0.0.1", responder.port(), kProbe));
  // A second peer on another port sends after the refused one, so its reply shows the refused
  // probe was already handled.
  UdpPeer witness;
  ASSERT_TRUE(witness.send("127.0.0.1", responder.port(), kProbe));
  ASSERT_TRUE(witness.receive(kReplyWait));
  EXPECT_FALSE(refused.receive(0ms));
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 1, ignored 1, limited 0");
}

INSTANTIATE_TEST_SUITE_P(ReflectorPorts, RefusedSourcePort,
                         ::testing::Values(1900, 11211, 1023, 53));

TEST(Responder, CutsABurstOverTheLimitToTheBurst) {
  // With --rate 1 and --burst 5, one source gets five replies at once and then one more per
  // second.
  constexpr int kBurst = 5;
  constexpr int kSent = 30;
  ResponderProcess responder({"--listen", "0.0.0.0", "--port", "0", "--rate", "1", "--burst", "5"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  UdpPeer witness("127.0.0.2");  // another source, with a bucket of its own
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSent; ++i) ASSERT_TRUE(client.send("127.0.0.1", responder.port(), kProbe));
  ASSERT_TRUE(witness.send("127.0.0.1", responder.port(), kProbe));
  ASSERT_TRUE(witness.receive(kReplyWait));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Replies from the drain are counted without waiting, which is safe because the witness reply
  // came after them.
  int replies = 0;
  while (client.receive(0ms)) ++replies;
  // One more token for each whole second the sending took (at 1 a second).
  const int refilled =
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  EXPECT_GE(replies, kBurst);
  // The upper bound allows for refill while sending. For example, if sending took 1.4 s then
  // refilled is 1, so 5 or 6 replies pass.
  EXPECT_LE(replies, kBurst + refilled);
  const Finished finished = responder.stop(SIGTERM);
  // The witness adds one answered, and every probe not answered counts as limited. For example, 5
  // replies give "answered 6, ignored 0, limited 25".
  EXPECT_EQ(lastLine(finished.err), "dorodurur-responder: answered " + std::to_string(replies + 1) +
                                        ", ignored 0, limited " + std::to_string(kSent - replies));
}

TEST(Responder, BadArgumentsExitWithStatus2AndOneLineNamingThem) {
  struct Case {
    std::vector<std::string> args;
    // The text the error line must contain. A short option is named by its long form ("-p" as
    // "--port"), and an address error by the quoted address.
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"--port", "abc"}, "--port"},
      {{"--port", "70000"}, "--port"},
      {{"--rate", "0"}, "--rate"},
      {{"--burst", "x"}, "--burst"},
      {{"--listen", "999.1.1.1"}, "--listen"},
      {{"--bogus"}, "--bogus"},
      {{"--port"}, "--port"},
      {{"-p", "x"}, "--port"},
      {{"--metrics", "nowhere"}, "--metrics"},
      {{"--listen", "224.0.0.1"}, "'224.0.0.1' is a multicast or broadcast address"},
      {{"-l", "255.255.255.255"}, "'255.255.255.255' is a multicast or broadcast address"},
      {{"-l", "::", "-l", "ff02::1"}, "'ff02::1' is a multicast or broadcast address"},
  };
  for (const Case& c : cases) {
    const Finished finished = runResponder(c.args);
    EXPECT_EQ(finished.exitCode, 2) << c.named;
    EXPECT_EQ(finished.out, "") << c.named;
    ASSERT_FALSE(finished.err.empty()) << c.named;
    // The first newline being the last character means the error is exactly one line.
    EXPECT_EQ(finished.err.find('\n'), finished.err.size() - 1) << "one line: " << finished.err;
    EXPECT_TRUE(finished.err.starts_with("dorodurur-responder: ")) << finished.err;
    EXPECT_NE(finished.err.find(c.named), std::string::npos) << finished.err;
  }
}

TEST(Responder, HelpAndVersionGoToStandardOutput) {
  const Finished help = runResponder({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: dorodurur-responder")) << help.out;
  EXPECT_NE(help.out.find("--rate=N"), std::string::npos);
  // Each option's text stands apart from it by two spaces, as man page
  // generators need.
  for (const char* option : {"--listen=ADDR", "--port=N", "--total-rate=N", "--metrics=ADDR:PORT"})
    EXPECT_NE(help.out.find(std::string(option) + "  "), std::string::npos) << option;
  // --help is honoured even after an unknown argument that would otherwise exit with status 2.
  EXPECT_EQ(runResponder({"--bogus", "-h"}).out, help.out) << "--help wins over an error";
  // -h also counts when grouped with other single-letter flags.
  EXPECT_EQ(runResponder({"-vh"}).out, help.out) << "-h among grouped flags";
  const Finished version = runResponder({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // DORODURUR_VERSION is pasted into the literal at compile time, so the output must match the
  // build's version exactly.
  EXPECT_EQ(version.out, "dorodurur-responder " DORODURUR_VERSION "\n");
}

TEST(Responder, APortInUseOrAForeignAddressExitsWithStatus1) {
  UdpPeer taken;
  // The peer holds a port, so the responder's bind to it fails. A run-time failure exits with 1,
  // unlike the 2 for bad arguments.
  ASSERT_EQ(taken.bindError(), 0);
  const std::string port = std::to_string(taken.port());
  const Finished inUse = runResponder({"--listen", "127.0.0.1", "--port", port});
  EXPECT_EQ(inUse.exitCode, 1);
  EXPECT_EQ(inUse.err, "dorodurur-responder: cannot listen on 127.0.0.1:" + port +
                           ": Address already in use\n");

  // 192.0.2.0/24 is documentation-only: no machine has it.
  const Finished foreign = runResponder({"--listen", "192.0.2.1", "--port", "0"});
  EXPECT_EQ(foreign.exitCode, 1);
  EXPECT_EQ(foreign.err,
            "dorodurur-responder: cannot listen on 192.0.2.1:0: Cannot assign requested address\n");
}

// A provider's SIP server holds 5060 on one address; the responder answers
// on two others, each probe from the address it was sent to, a delayed answer
// too, and one start line names them all.
TEST(Responder, ListensOnEveryAddressGivenOnOnePort) {
  UdpPeer sipServer("127.0.0.3");
  ASSERT_EQ(sipServer.bindError(), 0);
  const std::string port = std::to_string(sipServer.port());
  ResponderProcess responder({"-l", "127.0.0.1", "-l", "127.0.0.2", "-p", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  // A single -p applies to every -l, so both addresses appear with the same port in the start
  // line.
  const std::string shown = std::to_string(responder.port());
  EXPECT_NE(
      responder.err().find("listening on 127.0.0.1:" + shown + " and 127.0.0.2:" + shown + ", "),
      std::string::npos)
      << responder.err();
  UdpPeer client;
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    ASSERT_TRUE(client.send(address, responder.port(), kProbe));
    const auto reply = client.receive(kReplyWait);
    ASSERT_TRUE(reply) << address;
    EXPECT_EQ(reply->text, "OK 127.0.0.1:" + std::to_string(client.port()));
    EXPECT_EQ(reply->fromAddress, address);
  }
  probe::DelayRequestText request;
  // Asks for a delay of 1 second with nonce 7. The receipt comes at once, so only the second wait
  // adds the second.
  probe::formatDelayRequest({1, 7}, request);
  ASSERT_TRUE(
      client.send("127.0.0.2", responder.port(), std::string_view(request.data(), request.size())));
  for (int reply = 0; reply < 2; ++reply) {  // the receipt, then the answer
    const auto got = client.receive(reply == 0 ? kReplyWait : 1000ms + kReplyWait);
    ASSERT_TRUE(got) << reply;
    EXPECT_EQ(got->fromAddress, "127.0.0.2") << got->text;
    EXPECT_EQ(got->fromPort, responder.port()) << got->text;
  }
  EXPECT_EQ(responder.stop(SIGTERM).exitCode, 0);

  // An address whose port is taken stops it, whichever comes first.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-l", "127.0.0.1", "-l", "127.0.0.3", "-p", port},
        std::vector<std::string>{"-l", "127.0.0.3", "-l", "127.0.0.1", "-p", port}}) {
    const Finished taken = runResponder(args);
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_EQ(taken.err, "dorodurur-responder: cannot listen on 127.0.0.3:" + port +
                             ": Address already in use\n");
  }
}

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsWithStatus0AndASummary) {
  // --verbose adds one line per answered probe to stderr, which the end of the test checks.
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0", "--verbose"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), "junk"));
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), kProbe));
  ASSERT_TRUE(client.receive(kReplyWait));
  const Finished finished = responder.stop(GetParam());
  EXPECT_EQ(finished.exitCode, 0);
  EXPECT_EQ(lastLine(finished.err), "dorodurur-responder: answered 1, ignored 1, limited 0");
  // --verbose: one line for the probe, none for the junk.
  const std::string line =
      "probe from 127.0.0.1:" + std::to_string(client.port()) + " to 127.0.0.1: answered\n";
  const auto at = finished.err.find(line);
  EXPECT_NE(at, std::string::npos) << finished.err;
  // The three checks together show the probe's line is the only "probe from" line: none after it,
  // and the first one is it.
  EXPECT_EQ(finished.err.find("probe from", at + line.size()), std::string::npos) << finished.err;
  EXPECT_EQ(finished.err.find("probe from"), at) << finished.err;
}

// The name generator gives the cases readable names, Int and Term, instead of index numbers.
INSTANTIATE_TEST_SUITE_P(IntAndTerm, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "Int" : "Term"; });

}  // namespace
