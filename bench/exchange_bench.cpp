// One probe exchange through the window's UDP client against the bare system
// calls doing the same work, and the time a press takes when nothing answers.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "net/udp_client.h"
#include "support/udp_peer.h"

namespace {

const std::string kProbe = "DARED PORT CHECK\r\n";

// A peer on 127.0.0.1 answering every datagram at once, on its own thread.
void answerEvery(testsupport::UdpPeer& peer) {
  peer.serve({testsupport::fixedReply("OK 127.0.0.1:1"), std::chrono::milliseconds(0), 0});
}

// The window's client with its socket open, aimed at a loopback peer.
void aim(net::TIdUDPClient& client, const testsupport::UdpPeer& peer) {
  client.Host = "127.0.0.1";
  client.Port = peer.port();
  client.setActive(true);
}

void BM_ClientExchange(benchmark::State& state) {
  testsupport::UdpPeer peer;
  answerEvery(peer);
  net::TIdUDPClient client(nullptr);
  aim(client, peer);
  for (auto _ : state) {
    client.send(kProbe);
    const std::string reply = client.receiveString(1000);
    if (reply.empty()) state.SkipWithError("no reply from the loopback peer");
    benchmark::DoNotOptimize(reply.data());
  }
}

void BM_BareExchange(benchmark::State& state) {
  testsupport::UdpPeer peer;
  answerEvery(peer);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(peer.port());
  char buffer[8192];
  for (auto _ : state) {
    ::sendto(fd, kProbe.data(), kProbe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 1000) != 1) state.SkipWithError("no reply from the loopback peer");
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const auto n =
        ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    benchmark::DoNotOptimize(n);
  }
  ::close(fd);
}

// The probe reaches a socket that never reads, so every press waits it out.
void BM_NoAnswerWait(benchmark::State& state) {
  const testsupport::UdpPeer peer;  // bound, and never reads
  net::TIdUDPClient client(nullptr);
  aim(client, peer);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    client.send(kProbe);
    const std::string reply = client.receiveString(1000);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!reply.empty()) state.SkipWithError("the silent peer answered");
    state.SetIterationTime(took.count());
  }
}

}  // namespace

BENCHMARK(BM_ClientExchange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareExchange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoAnswerWait)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
