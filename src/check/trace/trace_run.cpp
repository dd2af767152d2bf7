#include "check/trace/trace_run.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "check/run/seconds.h"
#include "net/socket.h"
#include "net/socket_error.h"
#include "probe/endpoint_text.h"
#include "probe/probe_format.h"

namespace check {

namespace {

using Clock = std::chrono::steady_clock;

// Longer than any answer the server sends to a probe.
constexpr std::size_t kBufferSize = 2048;
// Reads taken from one socket at one wake-up: a peer that floods must not
// hold the trace.
constexpr int kReadsAWake = 64;
// A silent hop below one that answered is asked again this many times
// before it counts: one lost answer would make a hop that is not there.
constexpr int kSilentRetries = 2;

// One TTL's probe: its socket, when it left, and what came back.
struct InFlight {
  net::UdpSocket socket;
  Clock::time_point sent;
  std::optional<Hop> hop;
};

// The hop a receipt tells of, if it tells of one.
std::optional<Hop> hopFrom(const net::Receipt& receipt, const probe::Endpoint& server, int ttl) {
  using Kind = net::IcmpReport::Kind;
  Hop hop;
  hop.ttl = ttl;
  switch (receipt.kind) {
    case net::Receipt::Kind::kDatagram:
      if (receipt.from != server) return std::nullopt;
      hop.outcome = HopOutcome::kAnswered;
      hop.address = server.address;
      return hop;
    case net::Receipt::Kind::kRefused:
      // A refusal from anyone but the server is a router's reject.
      if (receipt.report.offender && *receipt.report.offender != server.address) {
        hop.outcome = HopOutcome::kRejected;
        hop.address = receipt.report.offender;
      } else {
        hop.outcome = HopOutcome::kRefused;
        hop.address = server.address;
      }
      return hop;
    case net::Receipt::Kind::kReport:
      hop.address = receipt.report.offender;
      switch (receipt.report.kind) {
        case Kind::kTimeExceeded:
          hop.outcome = HopOutcome::kTimeExceeded;
          return hop;
        case Kind::kProhibited:
          hop.outcome = HopOutcome::kProhibited;
          return hop;
        case Kind::kHostUnreachable:
        case Kind::kNetUnreachable:
          hop.outcome = HopOutcome::kUnreachable;
          return hop;
        default:
          return std::nullopt;  // too big, or another report: no word on the path
      }
    case net::Receipt::Kind::kError:
      throw net::ESocketError(receipt.error);
    case net::Receipt::Kind::kNothing:
      return std::nullopt;
  }
  return std::nullopt;
}

// What is queued on the probe's socket, until it tells of its hop.
void take(InFlight& probe, const probe::Endpoint& server, int ttl, char* buffer) {
  for (int read = 0; read < kReadsAWake && !probe.hop; ++read) {
    const net::Receipt receipt = probe.socket.receive(buffer, kBufferSize);
    if (receipt.kind == net::Receipt::Kind::kNothing) return;
    probe.hop = hopFrom(receipt, server, ttl);
    if (probe.hop) {
      probe.hop->rttMs =
          std::chrono::duration<double, std::milli>(Clock::now() - probe.sent).count();
    }
  }
}

// The TTLs at once, each hop as it came or silent.
std::vector<Hop> traceTtls(const probe::Endpoint& server, const std::vector<int>& ttls,
                           double waitS, char* buffer) {
  const int count = static_cast<int>(ttls.size());
  std::vector<std::unique_ptr<InFlight>> batch;
  batch.reserve(ttls.size());
  for (const int ttl : ttls) {
    InFlight& probe = *batch.emplace_back(std::make_unique<InFlight>());
    if (!probe.socket.open(server.family())) throw net::ECannotAllocateSocket();
    net::check(probe.socket.bind({probe::IpAddress::any(server.family()), 0}));
    net::check(probe.socket.setHopLimit(ttl));
  }
  for (const std::unique_ptr<InFlight>& probe : batch) {
    probe->sent = Clock::now();
    std::size_t sent = 0;
    net::check(probe->socket.sendTo(server, probe::kProbe.data(), probe::kProbe.size(), sent));
    if (sent != probe::kProbe.size()) throw net::ENotAllBytesSent();
  }
  const Clock::time_point deadline = Clock::now() + toDuration(waitS);
  for (;;) {
    std::vector<net::UdpSocket*> waiting;
    for (const std::unique_ptr<InFlight>& probe : batch) {
      if (!probe->hop) waiting.push_back(&probe->socket);
    }
    if (waiting.empty()) break;
    bool readable = false;
    net::check(net::waitAnyReadable(waiting, deadline, readable));
    if (!readable) break;
    for (int i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (!batch[at]->hop) take(*batch[at], server, ttls[at], buffer);
    }
  }
  std::vector<Hop> hops;
  hops.reserve(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    hops.push_back(batch[i]->hop.value_or(Hop{ttls[i], {}, {}, HopOutcome::kSilent}));
  }
  return hops;
}

// TTLs first .. first + count - 1; a silent hop below one that answered is
// asked again, a silent tail is the silence the trace reports.
std::vector<Hop> traceBatch(const probe::Endpoint& server, int first, int count, double waitS,
                            char* buffer) {
  std::vector<int> ttls(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) ttls[static_cast<std::size_t>(i)] = first + i;
  std::vector<Hop> hops = traceTtls(server, ttls, waitS, buffer);
  for (int retry = 0; retry < kSilentRetries; ++retry) {
    const auto answered = std::find_if(hops.rbegin(), hops.rend(), [](const Hop& hop) {
      return hop.outcome != HopOutcome::kSilent;
    });
    std::vector<int> again;
    for (auto hop = answered; hop != hops.rend(); ++hop) {
      if (hop->outcome == HopOutcome::kSilent) again.insert(again.begin(), hop->ttl);
    }
    if (again.empty()) break;
    for (const Hop& seen : traceTtls(server, again, waitS, buffer)) {
      if (seen.outcome != HopOutcome::kSilent)
        hops[static_cast<std::size_t>(seen.ttl - first)] = seen;
    }
  }
  return hops;
}

}  // namespace

Trace runTrace(const probe::Endpoint& server, const TraceSettings& settings) {
  const double waitS = settings.waitS;
  const net::SocketLayer layer;
  std::vector<char> buffer(kBufferSize);
  Trace trace;
  for (int first = 1; first <= kMaxHops; first += kHopsInFlight) {
    const std::vector<Hop> batch = traceBatch(
        server, first, std::min(kHopsInFlight, kMaxHops - first + 1), waitS, buffer.data());
    const auto end = std::find_if(batch.begin(), batch.end(),
                                  [](const Hop& hop) { return endsTrace(hop.outcome); });
    trace.hops.insert(trace.hops.end(), batch.begin(), end == batch.end() ? end : end + 1);
    if (end != batch.end()) break;
  }
  return trace;
}

}  // namespace check
