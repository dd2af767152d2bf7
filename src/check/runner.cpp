#include "check/runner.h"

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "check/alg_check.h"
#include "check/lifetime_probe.h"
#include "check/media_probe.h"
#include "check/nat_probe.h"
#include "check/seconds.h"
#include "check/size_probe.h"
#include "check/trace_run.h"
#include "net/resolve.h"
#include "net/route.h"
#include "net/socket_error.h"
#include "probe/endpoint_text.h"
#include "probe/probe.h"

namespace check {

namespace {

using Clock = std::chrono::steady_clock;

// One line: the message's CR LF would break a status line.
std::string oneLine(const rtl::Exception& error) {
  std::string text = error.what();
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, ": ");
  return text;
}

// The address the server saw, from a reply of the shape it writes.
std::string mappedFrom(std::string_view reply) {
  constexpr std::string_view kPrefix = "OK ";
  if (!reply.starts_with(kPrefix) || !probe::isEndpointText(reply.substr(kPrefix.size()))) {
    return {};
  }
  return std::string(reply.substr(kPrefix.size()));
}

// Why the check will not send to the server, or "".
std::string refusalOf(const probe::Endpoint& server) {
  if (server.address.isMulticastOrBroadcast()) {
    return probe::toText(server.address) +
           " is a group or broadcast address: no probe responder answers one, "
           "and the check sends nothing there";
  }
  // Without SO_BROADCAST the system refuses a route that broadcasts (a
  // subnet's broadcast address): the route says what the text cannot.
  probe::IpAddress local;
  if (net::sourceAddressFor(server, local) == net::kWsaEacces) {
    return "the route to " + probe::toText(server.address) +
           " is a broadcast one (a subnet's broadcast address) or forbids it: the check sends "
           "nothing there";
  }
  return {};
}

// The report while parts of the run write into it, possibly side by side:
// each change under one lock, and the observer shown the report after it.
class SharedReport {
 public:
  SharedReport(Report& report, const RunObserver& observer)
      : report_(report), observer_(observer) {}

  template <typename Change>
  void update(Change change) {
    const std::lock_guard lock(mutex_);
    change(report_);
    if (observer_.progressed) observer_.progressed(report_);
  }

  // Runs a part; a failure of this machine becomes the run's error (the
  // first one, which the others follow from).
  void attempt(const std::function<void()>& part) {
    try {
      part();
    } catch (const rtl::Exception& error) {
      update([&](Report& r) {
        if (r.error.empty()) r.error = oneLine(error);
      });
    }
  }

  bool failed() {
    const std::lock_guard lock(mutex_);
    return !report_.error.empty();
  }

 private:
  std::mutex mutex_;
  Report& report_;
  const RunObserver& observer_;
};

// A part of the run beside the probe series, and the second it starts at
// when the parts run side by side.
struct Part {
  Part(int startAfterS, std::function<void()> what) : startS(startAfterS), run(std::move(what)) {}
  int startS;
  std::function<void()> run;
};

// The trace's hops add their hints of a carrier-grade NAT to the NAT's
// verdict, whichever of the two ends last.
void joinTraceIntoNat(Report& report, const probe::IpAddress& server) {
  if (!report.nat || !report.trace) return;
  std::vector<std::optional<probe::IpAddress>> hops;
  hops.reserve(report.trace->hops.size());
  for (const Hop& hop : report.trace->hops) hops.push_back(hop.address);
  report.nat = judgeNat(report.nat->seen, server, hops);
}

}  // namespace

ProbeResult exchangeProbe(ProbeChannel& channel, const probe::Endpoint& server, double timeoutS) {
  channel.drain();
  ProbeResult result;
  const Clock::time_point start = Clock::now();
  channel.send(server, probe::kProbe);
  const ChannelEvent event = channel.receive(start + toDuration(timeoutS));
  const Clock::time_point end = Clock::now();
  if (event.offender) result.offender = probe::toText(*event.offender);
  switch (event.kind) {
    case ChannelEvent::Kind::kDatagram:
      result.outcome = Outcome::kAnswered;
      result.rttMs = std::chrono::duration<double, std::milli>(end - start).count();
      result.reply = event.bytes;
      result.mapped = mappedFrom(event.bytes);
      break;
    case ChannelEvent::Kind::kTimeout:
      result.outcome = Outcome::kSilent;
      break;
    case ChannelEvent::Kind::kRefused:
      // A refusal from anyone but the server is a firewall's reject on the
      // way, not a host where nothing listens.
      result.outcome = event.offender && *event.offender != server.address ? Outcome::kRejected
                                                                           : Outcome::kRefused;
      break;
    case ChannelEvent::Kind::kUnreachable:
      result.outcome = Outcome::kUnreachable;
      break;
    case ChannelEvent::Kind::kProhibited:
      result.outcome = Outcome::kProhibited;
      break;
  }
  return result;
}

Report runCheck(const Options& options, const RunObserver& observer) {
  Report report;
  report.port = options.port;
  report.fixedFromPort = options.fromPort.has_value();
  report.target = options.host + ":" + std::to_string(options.port);
  if (options.host.find(':') != std::string::npos) {
    report.target = "[" + options.host + "]:" + std::to_string(options.port);
  }
  // The resolver on Windows needs the socket layer started.
  const net::SocketLayer layer;
  probe::Endpoint server;
  try {
    server = {net::resolveAddress(options.host, options.family), options.port};
  } catch (const net::ESocketError& error) {
    report.dnsFailure = true;
    // The resolver's own words beside the number, which alone says little.
    report.error = "Socket Error # " + std::to_string(error.code()) + ": " +
                   net::resolverMessage(error.code());
    return report;
  }
  report.address = probe::toText(server);
  report.error = refusalOf(server);
  if (!report.error.empty()) return report;

  std::optional<ProbeChannel> opened;
  try {
    opened.emplace(server.family(), options.fromPort.value_or(0));
  } catch (const rtl::Exception& error) {
    report.error = (options.fromPort ? "cannot send from port " + std::to_string(*options.fromPort)
                                     : std::string("cannot open a UDP socket")) +
                   ": " + oneLine(error);
    return report;
  }
  if (observer.started) observer.started(report, opened->localPort());
  SharedReport shared(report, observer);
  // The probe series, then the SIP-helper test from the same port: a helper
  // acts on the flow the probes opened.
  const auto probesAndAlg = [&] {
    ProbeChannel& channel = *opened;
    const Clock::time_point first = Clock::now();
    // The probes' loss sets how often the SIP-helper test tries.
    int answered = 0;
    for (int seq = 1; seq <= options.count; ++seq) {
      if (seq > 1) std::this_thread::sleep_until(first + (seq - 1) * toDuration(options.intervalS));
      const ProbeResult probe = exchangeProbe(channel, server, options.timeoutS);
      if (probe.outcome == Outcome::kAnswered) ++answered;
      shared.update([&](Report& r) {
        r.probes.push_back(probe);
        if (observer.probed) observer.probed(probe, seq);
      });
    }
    if (options.alg) {
      probe::IpAddress localAddress;
      if (const int code = net::sourceAddressFor(server, localAddress)) {
        throw net::ESocketError(code);
      }
      // Each request has a socket of its own; from --from-port, that port
      // is free only once the probes' socket is closed.
      opened.reset();
      AlgRun alg = runAlgTests(server, options.fromPort, localAddress, options.timeoutS,
                               options.count, answered);
      shared.update([&](Report& r) {
        r.alg = std::move(alg.options);
        r.algMethods = std::move(alg.methods);
      });
    }
  };
  // The other parts, each on sockets of its own, so that they may run side
  // by side with the probes and with each other. Side by side each starts
  // at its own second: the responder answers a source 10 times a second
  // with a burst of 20, so each part's burst of requests meets a bucket
  // refilled (the lifetime search and the trace ask for about fifteen at
  // once, the NAT tests up to twelve with their resends, the sizes about
  // fifteen), where all at once some would be dropped and read as the path's
  // doing. Two seconds apart, since one second left the NAT's mapping
  // unmeasured now and then in the lab.
  std::vector<Part> parts;
  if (options.trace) {
    parts.emplace_back(0, [&] {
      Trace trace = traceRoute(server, options.timeoutS);
      shared.update([&](Report& r) {
        r.trace = std::move(trace);
        joinTraceIntoNat(r, server.address);
      });
    });
  }
  if (options.nat) {
    parts.emplace_back(2, [&] {
      NatResult nat = runNat(server, options.timeoutS);
      shared.update([&](Report& r) {
        r.nat = std::move(nat);
        joinTraceIntoNat(r, server.address);
      });
    });
  }
  if (options.sizes) {
    parts.emplace_back(4, [&] {
      SizeResult sizes = runSizes(server, options.timeoutS);
      shared.update([&](Report& r) { r.sizes = std::move(sizes); });
    });
  }
  if (options.bindingLifetimeMaxS) {
    parts.emplace_back(0, [&] {
      shared.update([](Report& r) { r.bindingLifetimeRun = true; });
      // Each round's range in the report as it ends, for a run cut short.
      const auto round = [&](const LifetimeRound& each) {
        shared.update([&](Report& r) {
          if (!each.results.empty() && (each.soFar.atLeastS > 0 || each.soFar.atMostS)) {
            r.bindingLifetime = each.soFar;
          }
          if (observer.lifetimeRound) observer.lifetimeRound(each);
        });
      };
      const std::optional<BindingLifetime> lifetime = findBindingLifetime(
          server, static_cast<unsigned>(*options.bindingLifetimeMaxS), options.timeoutS, round);
      shared.update([&](Report& r) { r.bindingLifetime = lifetime; });
    });
  }
  if (options.mediaSeconds) {
    // Blocked media is told from silence by the probes' verdict: under
    // --diagnose the stream starts after the first probes and outlasts them.
    parts.emplace_back(6, [&] {
      const probe::Endpoint mediaServer{server.address, options.mediaPort};
      const MediaTrace trace = runMediaStream(
          mediaServer, {*options.mediaSeconds, options.mediaPorts, options.timeoutS});
      shared.update([&](Report& r) {
        r.media = summarizeMedia(trace, verdictOf(r) == Verdict::kAnswered);
        r.media->serverPort = options.mediaPort;
        r.media->mosWarning = options.mosWarning;
        r.media->mosCritical = options.mosCritical;
      });
    });
  }
  if (options.diagnose) {
    std::vector<std::jthread> sideBySide;
    sideBySide.reserve(parts.size());
    const Clock::time_point start = Clock::now();
    for (const Part& part : parts) {
      sideBySide.emplace_back([&shared, &part, start] {
        std::this_thread::sleep_until(start + std::chrono::seconds(part.startS));
        shared.attempt(part.run);
      });
    }
    shared.attempt(probesAndAlg);
  } else {
    // One after the other, as asked; a local failure ends the run there.
    shared.attempt(probesAndAlg);
    for (const Part& part : parts) {
      if (!shared.failed()) shared.attempt(part.run);
    }
  }
  return report;
}

}  // namespace check
