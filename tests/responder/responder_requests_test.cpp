// The ALG test and the delayed answer, against the built responder on
// loopback.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "probe/alg_format.h"
#include "probe/delay_format.h"
#include "responder_process.h"
#include "support/udp_peer.h"

namespace {

using namespace std::chrono_literals;
using namespace responder_test;
using testsupport::UdpPeer;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

probe::Endpoint loopback(std::uint32_t address, std::uint16_t port) {
  return {probe::IpAddress::fromIpv4(address), port};
}

std::string delayRequest(unsigned seconds, probe::DelayNonce nonce) {
  probe::DelayRequestText text;
  probe::formatDelayRequest({seconds, nonce}, text);
  return std::string(text.data(), text.size());
}

std::string receiptFor(unsigned seconds, probe::DelayNonce nonce) {
  probe::DelayReceiptText text;
  return std::string(text.data(), probe::formatDelayReceipt({seconds, nonce}, text));
}

TEST(ResponderAlg, AnswersTheRequestWithWhatArrivedAndTheSourceItSaw) {
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  const probe::AlgRequestText sent = probe::formatAlgRequest(
      loopback(0x7f000001, client.port()), loopback(0x7f000001, responder.port()), 0xfeedULL);
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), sent.datagram));
  const auto reply = client.receive(kReplyWait);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->fromPort, responder.port());
  EXPECT_LE(reply->text.size(), sent.datagram.size());
  const auto result = probe::parseAlgResponse(sent, bytesOf(reply->text));
  ASSERT_TRUE(result) << reply->text;
  EXPECT_EQ(result->source, "127.0.0.1:" + std::to_string(client.port()));
  EXPECT_FALSE(result->upstreamRewritten());
  EXPECT_FALSE(result->downstreamRewritten());
  EXPECT_FALSE(client.receive(0ms)) << "more than one response";
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 0, ignored 0, limited 0, answered-alg 1");
}

TEST(ResponderDelay, SendsTheReceiptAtOnceAndTheAnswerAfterTheDelay) {
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  const std::string request = delayRequest(2, 0x1234);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.send("127.0.0.1", responder.port(), request));
  const auto receipt = client.receive(kReplyWait);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->text, receiptFor(2, 0x1234));

  const auto answer = client.receive(2000ms + kReplyWait);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(answer) << "no delayed answer";
  EXPECT_EQ(answer->text, "LATE 2 0000000000001234 127.0.0.1:" + std::to_string(client.port()));
  EXPECT_EQ(answer->fromAddress, "127.0.0.1");
  EXPECT_EQ(answer->fromPort, responder.port());
  // The answer cannot come sooner than asked; how much later is the load's.
  EXPECT_GE(waited, 2s);
  EXPECT_LE(receipt->text.size() + answer->text.size(), request.size());
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 0, ignored 0, limited 0, answered-delayed 1");
}

// A reply that is coming arrives before the reply to a later probe (see
// LeavesEverythingButTheExactProbeUnanswered): the probe's answer shows
// that the request before it got none.
bool ignoredBeforeAProbe(UdpPeer& client, std::uint16_t port, const std::string& request) {
  if (!client.send("127.0.0.1", port, request) || !client.send("127.0.0.1", port, kProbe)) {
    return false;
  }
  const auto reply = client.receive(kReplyWait);
  return reply && reply->text.starts_with("OK ");
}

TEST(ResponderDelay, ASourceBeyondItsShareOfTheTableIsIgnoredAndCounted) {
  constexpr int kShare = 8;
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  UdpPeer client;
  for (int i = 0; i < kShare; ++i) {
    ASSERT_TRUE(client.send("127.0.0.1", responder.port(), delayRequest(600, i)));
    const auto receipt = client.receive(kReplyWait);
    ASSERT_TRUE(receipt) << i;
    EXPECT_EQ(receipt->text, receiptFor(600, i));
  }
  EXPECT_TRUE(ignoredBeforeAProbe(client, responder.port(), delayRequest(600, 99)));
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 1, ignored 0, limited 0, answered-delayed 8, "
            "pending 8, table-full 1");
}

// 512 sources fill the 4096 places, eight each; the next source finds none.
// Each source waits for its receipts before the next one sends, so that the
// responder's receive buffer never overflows.
// 448 sources take their whole share (3584 places); the last 512, kept for
// sources that hold none, go to 512 more, one each.
TEST(ResponderDelay, AFullTableIgnoresAndCounts) {
  constexpr std::uint32_t kHolders = 448;
  constexpr std::uint32_t kSources = kHolders + 512;
  constexpr int kShare = 8;
  ResponderProcess responder({"--listen", "0.0.0.0", "--port", "0", "--total-rate", "1000000"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  for (std::uint32_t s = 0; s < kSources; ++s) {
    // 127.22.0.0 and up: clear of the addresses other tests use.
    const std::string address = "127.22." + std::to_string(s / 256) + "." + std::to_string(s % 256);
    UdpPeer source(address);
    ASSERT_EQ(source.bindError(), 0) << address;
    const int requests = s < kHolders ? kShare : 1;
    for (int i = 0; i < requests; ++i)
      ASSERT_TRUE(source.send("127.0.0.1", responder.port(), delayRequest(600, i)));
    for (int i = 0; i < requests; ++i)
      ASSERT_TRUE(source.receive(kReplyWait)) << address << " " << i;
  }
  UdpPeer late("127.23.0.1");
  EXPECT_TRUE(ignoredBeforeAProbe(late, responder.port(), delayRequest(1, 1)));
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 1, ignored 0, limited 0, answered-delayed 4096, "
            "pending 4096, table-full 1");
}

}  // namespace

namespace {

// Every counter the test below moves, read from a scrape; -1 when absent.
double scraped(const std::string& text, const std::string& metric) {
  const auto at = text.find("\n" + metric + " ");
  return at == std::string::npos ? -1 : std::stod(text.substr(at + metric.size() + 2));
}

std::string outcome(const char* name) {
  return std::string("dorodurur_responder_datagrams_total{outcome=\"") + name + "\"}";
}

}  // namespace

// Each counter reaches its metric as itself, by steps that add up over
// several publishes (a second round after a first scrape), every value
// different from the others and past 1, the gauge set to what waits.
TEST(ResponderMetrics, EachCounterReachesItsOwnMetricOverSeveralPublishes) {
  ResponderProcess responder({"--listen", "127.0.0.1", "--port", "0", "--rate", "1000", "--burst",
                              "1000", "--metrics", "127.0.0.1:0"});
  ASSERT_TRUE(responder.listening()) << responder.err();
  ASSERT_NE(responder.metricsPort(), 0) << responder.err();
  UdpPeer client;
  const auto alg = [&] {
    const probe::AlgRequestText sent = probe::formatAlgRequest(
        loopback(0x7f000001, client.port()), loopback(0x7f000001, responder.port()), 0xfeedULL);
    ASSERT_TRUE(client.send("127.0.0.1", responder.port(), sent.datagram));
    ASSERT_TRUE(client.receive(kReplyWait));
  };
  const auto probes = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(client.send("127.0.0.1", responder.port(), kProbe));
      ASSERT_TRUE(client.receive(kReplyWait));
    }
  };

  // The first round, published and scraped.
  probes(2);
  alg();
  // The ALG test came last: a publish that has it has the probes too.
  const std::string first = scrapeUntil(responder.metricsPort(), outcome("answered-alg") + " 1\n");
  ASSERT_EQ(scraped(first, outcome("answered-alg")), 1) << first;
  ASSERT_EQ(scraped(first, outcome("answered")), 2) << first;

  // The second: more of the same, delay requests past the source's share of
  // eight, and junk.
  probes(3);
  alg();
  alg();
  for (int i = 0; i < 11; ++i)
    ASSERT_TRUE(client.send("127.0.0.1", responder.port(), delayRequest(600, i)));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(client.receive(kReplyWait)) << i;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(client.send("127.0.0.1", responder.port(), "junk"));
  probes(1);  // its answer: the junk and the requests before it were all read

  const std::string text = scrapeUntil(responder.metricsPort(), outcome("answered") + " 6\n");
  EXPECT_EQ(scraped(text, outcome("answered")), 6) << text;
  EXPECT_EQ(scraped(text, outcome("answered-alg")), 3) << text;
  EXPECT_EQ(scraped(text, outcome("answered-delayed")), 8) << text;
  EXPECT_EQ(scraped(text, outcome("table-full")), 3) << text;
  EXPECT_EQ(scraped(text, outcome("ignored")), 4) << text;
  EXPECT_EQ(scraped(text, outcome("limited")), 0) << text;
  EXPECT_EQ(scraped(text, "dorodurur_responder_ignored_total{reason=\"not-request\"}"), 4) << text;
  EXPECT_EQ(scraped(text, "dorodurur_responder_pending_answers"), 8) << text;
  // The summary says the same.
  EXPECT_EQ(lastLine(responder.stop(SIGTERM).err),
            "dorodurur-responder: answered 6, ignored 4, limited 0, answered-alg 3, "
            "answered-delayed 8, pending 8, table-full 3");
}
