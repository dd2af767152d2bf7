#pragma once
// A batched load generator on loopback and the two echo servers that the
// responder is measured against.

#include <cstdint>
#include <string>

namespace bench {

struct LoadResult {
  double seconds = 0;
  std::uint64_t sent = 0;
  std::uint64_t answered = 0;
  double rate() const { return seconds > 0 ? static_cast<double>(answered) / seconds : 0; }
};

// Sends `total` probes to 127.0.0.1:port from sockets on 127.0.0.16 to
// 127.0.0.23, at most `window` unanswered per source, in sendmmsg batches,
// and counts the replies. Gives up one second after the last progress.
LoadResult driveProbes(std::uint16_t port, std::uint64_t total, int window);

// Sends probes until one is answered or two seconds pass.
bool waitForAnswer(std::uint16_t port);

// The echo servers, run in a child process: bind 127.0.0.1:port and send
// every datagram back, one system call at a time ("naive") or in
// recvmmsg/sendmmsg batches with no checks at all ("batched").
int runEchoChild(const std::string& kind, std::uint16_t port);

}  // namespace bench
