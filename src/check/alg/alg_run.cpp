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
    std::mt19937_64& random, std::optional<bool>& pinhole, int& tried) {
  ProbeChannel channel(server.family(), fromPort);
  const probe::Endpoint local{localAddress, channel.localPort()};
  const std::uint16_t mediaPort = media != nullptr ? media->localPort() : 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    tried = attempt + 1;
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

// A request that got no answer in every try is the way's doing only where
// the loss its neighbours met does not explain it: the probes, and the
// requests that were answered, each after its tries (a silent one is no
// measure of loss: it may be silent for the same reason). exchanges:
// OPTIONS, REGISTER, INVITE, the unparsable one, in that order.
void judgeSilences(const std::vector<std::pair<int, bool>>& exchanges, int probesSent,
                   int probesAnswered, AlgRun& run) {
  static constexpr const char* kNames[] = {"OPTIONS", "REGISTER", "INVITE", "unparsable REGISTER"};
  int sent = probesSent;
  int answered = probesAnswered;
  for (const auto& [tries, wasAnswered] : exchanges) {
    if (!wasAnswered) continue;
    sent += tries;
    ++answered;
  }
  const double loss = lossEstimate(sent, answered);
  for (std::size_t i = 0; i < exchanges.size() && i < std::size(kNames); ++i) {
    if (exchanges[i].second) continue;
    if (!silenceByChance(exchanges[i].first, loss)) continue;
    run.methods.lostByChance.emplace_back(kNames[i]);
    run.methods.lossJudged = std::max(run.methods.lossJudged, loss);
    if (i == 0) continue;  // the OPTIONS stays without an answer; its finding reads this
    if (i + 1 == std::size(kNames)) {
      run.methods.unparsablePassed.reset();
      continue;
    }
    AlgResult& silent = run.methods.methods[i].result;
    if (silent.upstream == AlgState::kDropped) {
      silent.upstream = silent.downstream = AlgState::kNoAnswer;
    }
  }
}

}  // namespace

AlgRun runAlg(const probe::Endpoint& server, const AlgSettings& settings) {
  const std::optional<std::uint16_t> fromPort = settings.fromPort;
  const probe::IpAddress& localAddress = settings.localAddress;
  const double timeoutS = settings.timeoutS;
  const int probesSent = settings.probesSent;
  const int probesAnswered = settings.probesAnswered;
  std::mt19937_64 random(probe::randomSeed());
  const int attempts = attemptsFor(lossEstimate(probesSent, probesAnswered));
  AlgRun run;
  AlgMethods& methods = run.methods;
  // Each request's tries and whether it was answered, for judging silences
  // by the loss the others met.
  std::vector<std::pair<int, bool>> exchanges;
  std::optional<probe::AlgResult> options;
  {
    ProbeChannel channel(server.family(), fromPort.value_or(0));
    int tried = 0;
    run.options = runAlgTest(channel, server, localAddress, timeoutS, attempts, &options, &tried);
    exchanges.emplace_back(tried, run.options.upstream != AlgState::kNoAnswer);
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
    int tried = 0;
    const std::optional<probe::AlgMethodResult> compared =
        exchangeMethod(method, server, fromPort.value_or(0), localAddress,
                       method == probe::AlgMethod::kInvite ? &*media : nullptr, timeoutS, attempts,
                       random, methods.mediaPinhole, tried);
    exchanges.emplace_back(tried, compared.has_value());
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
  int tried = 0;
  const bool unparsablePassed =
      exchangeMethod(probe::AlgMethod::kUnparsable, server, fromPort.value_or(0), localAddress,
                     nullptr, timeoutS, attempts, random, methods.mediaPinhole, tried)
          .has_value();
  exchanges.emplace_back(tried, unparsablePassed);
  if (optionsAnswered) methods.unparsablePassed = unparsablePassed;
  judgeSilences(exchanges, probesSent, probesAnswered, run);
  return run;
}

AlgResult runAlgTest(ProbeChannel& channel, const probe::Endpoint& server,
                     const probe::IpAddress& localAddress, double timeoutS, int attempts,
                     std::optional<probe::AlgResult>* compared, int* tried) {
  std::mt19937_64 random(probe::randomSeed());
  const probe::Endpoint local{localAddress, channel.localPort()};
  const probe::Endpoint& remote = server;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (tried != nullptr) *tried = attempt + 1;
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
