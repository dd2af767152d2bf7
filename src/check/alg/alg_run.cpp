#include "check/alg/alg_run.h"

#include <random>
#include <string_view>

#include "check/run/seconds.h"
#include "probe/random_seed.h"

namespace check {

namespace {

// Where the INVITE's SDP says media goes: a port the system picks, kept if
// even (as an RTP port is), else picked again a few times.
void openMediaChannel(probe::Family family, std::optional<ProbeChannel>& channel) {
  constexpr int kTries = 8;
  channel.emplace(family, 0);
  for (int tries = 1; tries < kTries && channel->localPort() % 2 != 0; ++tries) {
    channel.emplace(family, 0);
  }
}

// Whether the media datagram the INVITE's answer announced reached the
// media socket, within the timeout.
bool pinholeOpen(ProbeChannel& media, const probe::Endpoint& from, probe::AlgToken token,
                 double timeoutS) {
  const auto deadline = ProbeChannel::Deadline::clock::now() + toDuration(timeoutS);
  for (;;) {
    const ChannelEvent event = media.receiveFrom(from, deadline);
    if (event.kind != ChannelEvent::Kind::kDatagram) return false;
    if (probe::parseMediaProbe(asBytes(event.bytes)) == token) return true;
  }
}

// media: the INVITE's media socket, where the pinhole is tried when the
// answer says a datagram follows; pinhole then says whether it came.
std::optional<probe::AlgMethodResult> exchangeMethod(
    probe::AlgMethod method, const probe::Endpoint& server, std::uint16_t fromPort,
    const probe::IpAddress& localAddress, ProbeChannel* media, double timeoutS, int attempts,
    std::mt19937_64& random, std::optional<bool>& pinhole) {
  ProbeChannel channel(server.family(), fromPort);
  const probe::Endpoint local{localAddress, channel.localPort()};
  const std::uint16_t mediaPort = media != nullptr ? media->localPort() : 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const probe::AlgMethodRequestText request =
        probe::formatAlgMethodRequest(method, local, server, random(), mediaPort);
    channel.drain();
    if (media != nullptr) media->drain();
    channel.send(server, request.datagram);
    const auto deadline = ProbeChannel::Deadline::clock::now() + toDuration(timeoutS);
    for (;;) {
      const ChannelEvent event = channel.receive(deadline);
      if (event.kind != ChannelEvent::Kind::kDatagram) break;
      if (auto compared = probe::parseAlgMethodResponse(request, asBytes(event.bytes))) {
        if (media != nullptr && compared->pinholeFrom) {
          pinhole = pinholeOpen(*media, {server.address, *compared->pinholeFrom}, request.token,
                                timeoutS);
        }
        return compared;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

AlgRun runAlg(const probe::Endpoint& server, const AlgSettings& settings) {
  const std::optional<std::uint16_t> fromPort = settings.fromPort;
  const probe::IpAddress& localAddress = settings.localAddress;
  const double timeoutS = settings.timeoutS;
  const int attempts = settings.attempts;
  std::mt19937_64 random(probe::randomSeed());
  AlgRun run;
  AlgMethods& methods = run.methods;
  std::optional<probe::AlgResult> options;
  {
    ProbeChannel channel(server.family(), fromPort.value_or(0));
    run.options = runAlgTest(channel, server, localAddress, timeoutS, attempts, &options);
  }
  AlgMethodReport optionsReport{"OPTIONS", run.options, false};
  if (options) optionsReport.hidesNat = contactHidesNat(options->upstream, options->source);
  methods.methods.push_back(std::move(optionsReport));
  const bool optionsAnswered = run.options.upstream != AlgState::kNoAnswer;
  // A responder that does not say it answers the others is an older one:
  // their silence would say nothing about the way.
  if (options && !options->answersMethods) {
    methods.answersMethods = false;
    for (const char* name : {"REGISTER", "INVITE"}) methods.methods.push_back({name, {}, false});
    return run;
  }

  std::optional<ProbeChannel> media;
  openMediaChannel(server.family(), media);
  bool anyAnswered = false;
  bool lengthsOk = true;
  for (const auto& [method, name] : {std::pair{probe::AlgMethod::kRegister, "REGISTER"},
                                     std::pair{probe::AlgMethod::kInvite, "INVITE"}}) {
    const std::optional<probe::AlgMethodResult> compared =
        exchangeMethod(method, server, fromPort.value_or(0), localAddress,
                       method == probe::AlgMethod::kInvite ? &*media : nullptr, timeoutS, attempts,
                       random, methods.mediaPinhole);
    if (!compared) {
      AlgMethodReport silent{name, {}, false};
      silent.result.upstream = silent.result.downstream =
          optionsAnswered ? AlgState::kDropped : AlgState::kNoAnswer;
      methods.methods.push_back(std::move(silent));
      continue;
    }
    anyAnswered = true;
    lengthsOk = lengthsOk && compared->upstreamLengthOk && compared->downstreamLengthOk;
    methods.methods.push_back(judgeAlgMethod(name, *compared));
  }
  if (anyAnswered) methods.contentLengthOk = lengthsOk;
  const bool unparsablePassed =
      exchangeMethod(probe::AlgMethod::kUnparsable, server, fromPort.value_or(0), localAddress,
                     nullptr, timeoutS, attempts, random, methods.mediaPinhole)
          .has_value();
  if (optionsAnswered) methods.unparsablePassed = unparsablePassed;
  return run;
}

AlgResult runAlgTest(ProbeChannel& channel, const probe::Endpoint& server,
                     const probe::IpAddress& localAddress, double timeoutS, int attempts,
                     std::optional<probe::AlgResult>* compared) {
  std::mt19937_64 random(probe::randomSeed());
  const probe::Endpoint local{localAddress, channel.localPort()};
  const probe::Endpoint& remote = server;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const probe::AlgRequestText request = probe::formatAlgRequest(local, remote, random());
    channel.drain();
    channel.send(server, request.datagram);
    const auto deadline = ProbeChannel::Deadline::clock::now() + toDuration(timeoutS);
    // Anything else from the server (a late probe reply) is passed over.
    for (;;) {
      const ChannelEvent event = channel.receive(deadline);
      if (event.kind != ChannelEvent::Kind::kDatagram) break;
      if (auto result = probe::parseAlgResponse(request, asBytes(event.bytes))) {
        if (compared != nullptr) *compared = *result;
        return judgeAlg(*result);
      }
    }
  }
  AlgResult result;
  result.upstream = AlgState::kNoAnswer;
  result.downstream = AlgState::kNoAnswer;
  return result;
}

}  // namespace check
