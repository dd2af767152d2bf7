/*
 * Runs the OPTIONS part of the SIP-helper test: sends a request, waits for its answer and turns
 * the header-by-header comparison into the report's AlgResult. runAlgTest does the network part
 * and hands a matching response to algResultFrom, which lists each rewritten header through
 * addRewrites.
 */
#include "check/alg_check.h"

#include <random>

#include "check/seconds.h"
#include "probe/random_seed.h"

namespace check {

namespace {

void addRewrites(const std::vector<probe::HeaderCheck>& checks, const char* direction,
                 AlgResult& result) {
  for (const probe::HeaderCheck& header : checks) {
    // Only headers that differ make a Rewrite; one that never arrived shows as "(missing)", a cut
    // one ends in "...".
    if (!header.rewritten()) continue;
    std::string seen = header.arrived.value_or("(missing)");
    if (header.cut) seen += "...";
    result.rewrites.push_back({direction, std::string(header.header), header.sent, seen});
  }
}

}  // namespace

AlgResult algResultFrom(const probe::AlgResult& compared) {
  AlgResult result;
  // Only kRewritten or kUnchanged come from here; kNoAnswer is set by runAlgTest.
  result.upstream = compared.upstreamRewritten() ? AlgState::kRewritten : AlgState::kUnchanged;
  result.downstream = compared.downstreamRewritten() ? AlgState::kRewritten : AlgState::kUnchanged;
  addRewrites(compared.upstream, "upstream", result);
  addRewrites(compared.downstream, "downstream", result);
  return result;
}

AlgResult runAlgTest(ProbeChannel& channel, const probe::Endpoint& server,
                     const probe::IpAddress& localAddress, double timeoutS, int attempts) {
  std::mt19937_64 random(probe::randomSeed());
  const probe::Endpoint local{localAddress, channel.localPort()};
  const probe::Endpoint& remote = server;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // A new request, with a fresh random value, is built for each try.
    const probe::AlgRequestText request = probe::buildAlgRequest(local, remote, random());
    channel.drain();
    channel.send(server, request.datagram);
    const auto deadline = ProbeChannel::Deadline::clock::now() + toDuration(timeoutS);
    // Anything else from the server (a late probe reply) is passed over.
    for (;;) {
      const ChannelEvent event = channel.receive(deadline);
      // A timeout or any other non-datagram event ends this try and moves to the next.
      if (event.kind != ChannelEvent::Kind::kDatagram) break;
      // A datagram that is not this request's response is read past, and waiting goes on until the
      // same deadline.
      if (const auto compared = probe::checkAlgResponse(request, asBytes(event.bytes))) {
        return algResultFrom(*compared);
      }
    }
  }
  // Reached after every try went unanswered, or at once when attempts is zero or less.
  AlgResult result;
  result.upstream = AlgState::kNoAnswer;
  result.downstream = AlgState::kNoAnswer;
  return result;
}

}  // namespace check
