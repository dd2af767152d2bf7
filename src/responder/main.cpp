// dorodurur-responder: answers the window's probe with the source address and
// port it came from. See docs/responder.md.

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "probe/random_seed.h"
#include "responder/datagram_handler.h"
#include "responder/endpoint_plan.h"
#include "responder/log.h"
#include "responder/metrics.h"
#include "responder/options.h"
#include "responder/server_loop.h"
#include "responder/snapshot.h"
#include "responder/udp_listener.h"

namespace {

using responder::logLine;
using responder::Priority;

constexpr const char* kName = "dorodurur-responder";

std::string describeError(int error) { return std::generic_category().message(error); }

// One descriptor that becomes readable on a signal or once a second: the
// serving loop returns on it, and the counters are handed on between two
// rounds, on this one thread.
struct Wakes {
  int signals = -1;
  int ticks = -1;
  int any = -1;

  ~Wakes() {
    for (const int fd : {signals, ticks, any}) {
      if (fd >= 0) close(fd);
    }
  }
};

int openWakes(Wakes& wakes) {
  // Signals are read from a descriptor, not handled asynchronously: what
  // they ask for is done by ordinary code.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return errno;
  wakes.signals = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  wakes.ticks = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  wakes.any = epoll_create1(EPOLL_CLOEXEC);
  if (wakes.signals < 0 || wakes.ticks < 0 || wakes.any < 0) return errno;
  const itimerspec second = {{1, 0}, {1, 0}};
  if (timerfd_settime(wakes.ticks, 0, &second, nullptr) != 0) return errno;
  for (const int fd : {wakes.signals, wakes.ticks}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(wakes.any, EPOLL_CTL_ADD, fd, &event) != 0) return errno;
  }
  return 0;
}

enum class Asked { kNothing, kLog, kStop };

// Empties both descriptors; a stop outweighs a hangup.
Asked takeWakes(const Wakes& wakes) {
  std::uint64_t expirations = 0;
  while (read(wakes.ticks, &expirations, sizeof expirations) > 0) {
  }
  Asked asked = Asked::kNothing;
  signalfd_siginfo info{};
  while (read(wakes.signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGHUP) {
      if (asked == Asked::kNothing) asked = Asked::kLog;
    } else {
      asked = Asked::kStop;
    }
  }
  return asked;
}

void notifyStatus(const responder::Counters& snapshot, const char* state) {
  const std::string message = std::string(state) + "STATUS=" + describe(snapshot);
  sd_notify(0, message.c_str());
}

// One socket per address and port: each address on the main port (with
// port 0, the one the first socket got) and, when served, the alternate port
// (likewise). What they are bound to makes the plan of endpoints that NAT
// behaviour requests are answered from, and the start line's "listening on".
// Then the media port on each of those addresses, likewise, for its "media
// on". 0, or the exit status when one cannot be bound.
int openListeners(const responder::Options& options,
                  std::vector<std::unique_ptr<responder::UdpListener>>& listeners,
                  responder::EndpointPlan& plan, std::string& listening, std::string& media) {
  using Port = responder::UdpListener::Port;
  using probe::AddressRole;
  using probe::PortRole;
  std::vector<responder::ListenAddress> addresses = options.listen;
  if (options.alternate) {
    addresses.push_back({*options.alternate, addresses.front().ipv6});
    plan.addresses = {{AddressRole::kPrimary, options.listen.front().address},
                      {AddressRole::kAlternate, *options.alternate}};
  }
  std::uint16_t port = options.port;
  std::optional<std::uint16_t> alternatePort = options.alternatePort;
  probe::EndpointText text;
  const auto open = [&](const responder::ListenAddress& address, std::uint16_t& on,
                        Port kind = Port::kProbe) {
    auto& listener = listeners.emplace_back(std::make_unique<responder::UdpListener>());
    if (const int error = listener->open(address.address, address.ipv6, on, kind)) {
      logLine(Priority::kError, "cannot listen on " +
                                    std::string(probe::endpointText({address.address, on}, text)) +
                                    ": " + describeError(error));
      return false;
    }
    on = listener->localEndpoint().port;
    return true;
  };
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (!open(addresses[i], port)) return 1;
    if (alternatePort && !open(addresses[i], *alternatePort)) return 1;
    if (!listening.empty()) listening += " and ";
    if (options.alternate && i == 1) listening += "alternate address ";
    listening += probe::endpointText({listeners.back()->localEndpoint().address, port}, text);
  }
  if (alternatePort) {
    plan.ports = {{PortRole::kMain, port}, {PortRole::kAlternate, *alternatePort}};
    listening += ", alternate port " + std::to_string(*alternatePort);
  }
  std::uint16_t mediaPort = options.mediaPort;
  for (const responder::ListenAddress& address : addresses) {
    if (!open(address, mediaPort, Port::kMedia)) return 1;
    if (!media.empty()) media += " and ";
    media += probe::endpointText(listeners.back()->localEndpoint(), text);
  }
  return 0;
}

int run(int argc, char** argv) {
  using responder::Options;
  const auto parsed = responder::parseOptions({argv + (argc > 0 ? 1 : 0), argv + argc});
  const Options& options = parsed.options;
  if (options.action == Options::Action::kHelp) {
    std::fputs(responder::usage().c_str(), stdout);
    return 0;
  }
  if (!parsed.error.empty()) {
    logLine(Priority::kError, parsed.error);
    return 2;
  }
  if (options.action == Options::Action::kVersion) {
    std::printf("%s %s\n", kName, DORODURUR_VERSION);
    return 0;
  }

  Wakes wakes;
  if (const int error = openWakes(wakes)) {
    logLine(Priority::kError, "cannot watch for signals: " + describeError(error));
    return 1;
  }
  // Under a limit on tasks (the unit's TasksMax) a thread that cannot start
  // is an error like a port that cannot be bound, never an abort. Threads
  // start only now, once the signals are blocked, so that they take none.
  if (const int error = responder::startLog()) {
    logLine(Priority::kError, "cannot start the log's thread: " + describeError(error));
    return 1;
  }

  std::vector<std::unique_ptr<responder::UdpListener>> listeners;
  responder::EndpointPlan plan;
  std::string listening;
  std::string media;
  if (const int status = openListeners(options, listeners, plan, listening, media)) return status;

  std::unique_ptr<responder::Metrics> metrics;
  if (!options.metrics.empty()) {
    try {
      metrics = std::make_unique<responder::Metrics>(options.metrics);
    } catch (const std::exception& error) {
      logLine(Priority::kError, "cannot serve metrics on " + options.metrics + ": " + error.what());
      return 1;
    }
  }

  responder::RateLimits limits;
  limits.perSourceRate = options.rate;
  limits.perSourceBurst = options.burst;
  limits.totalRate = options.totalRate;
  limits.totalBurst = options.totalRate;
  responder::MediaLimits mediaLimits;
  mediaLimits.totalRate = options.mediaRate;
  mediaLimits.totalBurst = options.mediaRate;
  mediaLimits.sessions = options.mediaSessions;
  responder::DatagramHandler handler(limits, probe::randomSeed(), {}, std::move(plan), mediaLimits);

  std::string metricsNote;
  if (metrics) {
    const auto colon = options.metrics.rfind(':');
    metricsNote =
        ", metrics on " + options.metrics.substr(0, colon) + ":" + std::to_string(metrics->port());
  }
  logLine(Priority::kNotice, "listening on " + listening + ", media on " + media + ", " +
                                 std::to_string(options.rate) +
                                 " replies a second per source, burst " +
                                 std::to_string(options.burst) + metricsNote);

  responder::Counters published = takeSnapshot(handler);
  responder::FailurePacing pacing;
  notifyStatus(published, "READY=1\n");
  for (;;) {
    responder::serve(listeners, handler, wakes.any, options.verbose, pacing);
    handler.refresh(std::chrono::steady_clock::now().time_since_epoch());
    const responder::Counters now = takeSnapshot(handler);
    if (!(now == published)) {
      if (metrics) metrics->publish(now);
      notifyStatus(now, "");
      published = now;
    }
    const Asked asked = takeWakes(wakes);
    if (asked == Asked::kStop) break;
    if (asked == Asked::kLog) logLine(Priority::kNotice, describe(now));
  }
  notifyStatus(published, "STOPPING=1\n");
  logLine(Priority::kNotice, describe(published));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run(argc, argv);
  // The last lines are said even to a slow reader, though not to one that
  // never reads again.
  responder::flushLog(std::chrono::seconds(2));
  return status;
}
