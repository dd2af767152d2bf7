// The router's UDP conntrack timeout: an answer within it comes through the
// NAT, one after it finds the mapping gone and never reaches the client.
#include <gtest/gtest.h>

#include <thread>
#include <variant>

#include "lab_fixture.h"
#include "net/udp_client.h"
#include "support/udp_peer.h"

namespace lab {
namespace {

constexpr int kTimeoutSeconds = 3;

TEST_F(LabTest, AnAnswerAfterTheUdpTimeoutDoesNotArrive) {
  const Lab lab({.udpTimeoutSeconds = kTimeoutSeconds});
  auto server = lab.server().run(
      [] { return std::make_unique<testsupport::UdpPeer>(kServerAddress, kSipPort); });
  // Two mappings opened at once: one is answered well within the timeout,
  // the other well after it.
  net::TIdUDPClient early(nullptr);
  net::TIdUDPClient late(nullptr);
  for (net::TIdUDPClient* client : {&early, &late}) {
    client->Host = kServerHost;
    client->Port = kSipPort;
  }
  lab.client().run([&] {
    early.send("early");
    late.send("late");
  });
  const auto opened = std::chrono::steady_clock::now();
  probe::Endpoint earlySeen;
  probe::Endpoint lateSeen;
  for (int i = 0; i < 2; ++i) {
    const testsupport::Datagram request = server->receiveOne();
    (request.text == "early" ? earlySeen : lateSeen) = request.from;
  }
  ASSERT_EQ(earlySeen.address.ipv4(), kRouterOutside);
  ASSERT_EQ(lateSeen.address.ipv4(), kRouterOutside);

  std::this_thread::sleep_until(opened + std::chrono::seconds(kTimeoutSeconds) / 3);
  server->sendTo(earlySeen, "early answer");
  EXPECT_EQ(early.receiveString(2000), "early answer");

  std::this_thread::sleep_until(opened + std::chrono::seconds(kTimeoutSeconds) * 5 / 3);
  server->sendTo(lateSeen, "late answer");
  EXPECT_EQ(late.receiveString(1500), "");
}

}  // namespace
}  // namespace lab
