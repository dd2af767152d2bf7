#include "check/run/runner.h"

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "check/alg/alg_run.h"
#include "check/lifetime/lifetime_run.h"
#include "check/media/media_run.h"
#include "check/nat/nat_run.h"
#include "check/run/plan.h"
#include "check/run/seconds.h"
#include "check/series/series_run.h"
#include "check/sip/sip_run.h"
#include "check/sizes/sizes_run.h"
#include "check/stun/stun_run.h"
#include "check/trace/trace_run.h"
#include "net/resolve.h"
#include "net/route.h"
#include "net/socket_error.h"
#include "probe/endpoint_text.h"

namespace check {

namespace {

using Clock = std::chrono::steady_clock;

// One line: the message's CR LF would break a status line.
std::string oneLine(const rtl::Exception& error) {
  std::string text = error.what();
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, ": ");
  return text;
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

// The part's name off the report's list of those not ended.
void ended(Report& report, std::string_view part) { std::erase(report.unfinished, part); }

// Stamps the report with the run's length when the run ends, however.
class Stamped {
 public:
  explicit Stamped(Report& report) : report_(report) {}
  Stamped(const Stamped&) = delete;
  Stamped& operator=(const Stamped&) = delete;
  ~Stamped() { stampDuration(report_); }

 private:
  Report& report_;
};

}  // namespace

Report runCheck(const Options& options, const RunObserver& observer) {
  // Where -t ends the run, for the parts that choose whether a wait fits.
  const std::optional<Clock::time_point> runEnds =
      options.runTimeoutS
          ? std::optional<Clock::time_point>(Clock::now() + toDuration(*options.runTimeoutS))
          : std::nullopt;
  Report report = startedReport();
  const Stamped stamped(report);
  report.port = options.port;
  report.fixedFromPort = options.fromPort.has_value();
  report.target = options.host + ":" + std::to_string(options.port);
  if (options.host.find(':') != std::string::npos) {
    report.target = "[" + options.host + "]:" + std::to_string(options.port);
  }
  // The resolver on Windows needs the socket layer started.
  const net::SocketLayer layer;
  const Plan plan = planFor(options);
  for (const Step& step : plan.steps) {
    report.unfinished.emplace_back(partName(step.part));
    if (step.part == Part::kSeries && options.alg) report.unfinished.emplace_back("--alg");
  }
  const auto runSipPart = [&options](SharedReport& shared) {
    const Options::Sip& sip = *options.sip;
    SipResult judged =
        judgeSip(runSip(sip.text, sip.target, {options.family, options.timeoutS, options.caFile}));
    shared.update([&](Report& r) {
      r.sip = std::move(judged);
      ended(r, partName(Part::kSip));
    });
  };
  if (options.host.empty()) {
    // --sip alone: no responder, so only what needs none runs; the plan
    // names what could not.
    report.noResponder = true;
    report.notRun.assign(plan.notRun.begin(), plan.notRun.end());
    SharedReport shared(report, observer);
    shared.attempt([&] { runSipPart(shared); });
    return report;
  }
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
  report.server = server;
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
  // Each part stores what it found; what one part's result makes of
  // another's is judged over the finished report (joinParts).
  // The probes' answers, for how often the SIP-helper test tries.
  int answered = 0;
  int silent = 0;
  const auto run = [&](Part part) {
    switch (part) {
      case Part::kSeries:
        runSeries(*opened, server, {options.count, options.intervalS, options.timeoutS},
                  [&](const ProbeResult& probe, int seq) {
                    if (probe.outcome == Outcome::kAnswered) ++answered;
                    if (probe.outcome == Outcome::kSilent) ++silent;
                    shared.update([&](Report& r) {
                      r.probes.push_back(probe);
                      if (observer.probed) observer.probed(probe, seq);
                    });
                  });
        // Missing answers may be the responder's own limits, shared with
        // every check behind this address: it is asked once, and says. With
        // not one answer, from a fresh socket: the probes' own mapping may be
        // what is not answered (a NAT can map it to a source port the
        // responder ignores), and an answer to another socket shows the
        // server reachable whatever became of the probes.
        if (silent > 0) {
          std::optional<ProbeChannel> fresh;
          if (answered == 0) fresh.emplace(server.family(), 0);
          if (const std::optional<probe::LimitDrops> dropped =
                  askLimits(fresh ? *fresh : *opened, server, options.timeoutS)) {
            shared.update([&](Report& r) { r.responderLimits = ResponderLimits{*dropped}; });
          }
        }
        shared.update([](Report& r) { ended(r, partName(Part::kSeries)); });
        if (options.alg) {
          probe::IpAddress localAddress;
          net::check(net::sourceAddressFor(server, localAddress));
          // Each request has a socket of its own; from --from-port, that port
          // is free only once the probes' socket is closed.
          opened.reset();
          AlgRun alg = runAlg(
              server, {options.fromPort, localAddress, options.timeoutS, options.count, answered});
          shared.update([&](Report& r) {
            r.alg = std::move(alg.options);
            r.algMethods = std::move(alg.methods);
            ended(r, "--alg");
          });
        }
        break;
      case Part::kTrace: {
        Trace trace = runTrace(server, {options.timeoutS});
        shared.update([&](Report& r) {
          r.trace = std::move(trace);
          ended(r, partName(Part::kTrace));
        });
        break;
      }
      case Part::kNat: {
        NatResult nat = runNat(server, {options.timeoutS});
        shared.update([&](Report& r) {
          r.nat = std::move(nat);
          ended(r, partName(Part::kNat));
        });
        break;
      }
      case Part::kSizes: {
        SizeResult sizes = runSizes(server, {options.timeoutS});
        shared.update([&](Report& r) {
          r.sizes = std::move(sizes);
          ended(r, partName(Part::kSizes));
        });
        break;
      }
      case Part::kLifetime: {
        shared.update([](Report& r) { r.bindingLifetimeRun = true; });
        // The range in the report as each outcome comes, for a run cut short.
        const auto flight = [&](const LifetimeFlight& each) {
          shared.update([&](Report& r) {
            if (each.soFar.atLeastS > 0 || each.soFar.atMostS) r.bindingLifetime = each.soFar;
            if (observer.lifetimeFlight) observer.lifetimeFlight(each);
          });
        };
        const LifetimeSearch search =
            searchBindingLifetime(server, static_cast<unsigned>(*options.bindingLifetimeMaxS),
                                  options.timeoutS, kDelayPlaces, flight);
        // Not one receipt and no refusal: the responder's limits may have
        // dropped them all.
        std::optional<probe::LimitDrops> dropped;
        if (!search.lifetime && !search.refused) {
          ProbeChannel channel(server.family(), 0);
          dropped = askLimits(channel, server, options.timeoutS);
        }
        shared.update([&](Report& r) {
          r.bindingLifetime = search.lifetime;
          r.bindingLifetimeRefused = search.refused;
          if (dropped) r.responderLimits = ResponderLimits{*dropped};
          ended(r, partName(Part::kLifetime));
        });
        break;
      }
      case Part::kStun: {
        std::optional<probe::Endpoint> servers[kMaxStunServers];
        try {
          for (std::size_t i = 0; i < options.stun.size(); ++i) {
            servers[i] =
                resolveStunServer(options.stun[i].host, options.stun[i].port, options.family);
          }
        } catch (const net::ESocketError& error) {
          // The STUN server's name is not the probe server's: its failure
          // leaves the rest of the run as it is.
          shared.update([&](Report& r) {
            r.stunError = "the STUN server's name did not resolve: Socket Error # " +
                          std::to_string(error.code()) + ": " + net::resolverMessage(error.code());
            ended(r, partName(Part::kStun));
          });
          break;
        }
        for (const std::optional<probe::Endpoint>& each : servers) {
          if (each && each->address.isMulticastOrBroadcast()) {
            shared.update([&](Report& r) {
              r.stunError = probe::toText(each->address) +
                            " is a group or broadcast address: the check sends no STUN there";
              ended(r, partName(Part::kStun));
            });
            return;
          }
        }
        StunResult stun = runStun(*servers[0], {servers[1], options.timeoutS});
        shared.update([&](Report& r) {
          r.stun = std::move(stun);
          ended(r, partName(Part::kStun));
        });
        break;
      }
      case Part::kMedia: {
        MediaTrace trace =
            runMedia({server.address, options.mediaPort},
                     {*options.mediaSeconds, options.mediaPorts, options.timeoutS, runEnds});
        // No cookie answer: the responder's cookie limits, whose bucket is
        // their own, may have dropped every request; its probe port says.
        std::optional<probe::LimitDrops> dropped;
        if (!trace.cookieAnswered && !trace.refused) {
          ProbeChannel channel(server.family(), 0);
          dropped = askLimits(channel, server, options.timeoutS);
          if (dropped) trace.cookiesLimited = dropped->cookies;
        }
        shared.update([&](Report& r) {
          if (dropped && !r.responderLimits) r.responderLimits = ResponderLimits{*dropped};
          r.mediaRun = {std::move(trace), options.mediaPort, options.mosWarning,
                        options.mosCritical};
          ended(r, partName(Part::kMedia));
        });
        break;
      }
      case Part::kSip:
        runSipPart(shared);
        break;
    }
  };
  if (plan.sideBySide) {
    std::vector<std::jthread> sideBySide;
    sideBySide.reserve(plan.steps.size());
    const Clock::time_point start = Clock::now();
    for (const Step& step : plan.steps) {
      sideBySide.emplace_back([&shared, &run, step, start] {
        std::this_thread::sleep_until(start + step.start);
        shared.attempt([&] { run(step.part); });
      });
    }
  } else {
    // One after the other, as asked; a local failure ends the run there.
    for (const Step& step : plan.steps) {
      if (!shared.failed()) shared.attempt([&] { run(step.part); });
    }
  }
  return report;
}

}  // namespace check
