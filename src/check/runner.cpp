#include "check/runner.h"

#include <optional>
#include <thread>

#include "check/alg_check.h"
#include "check/lifetime_probe.h"
#include "check/seconds.h"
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
  try {
    ProbeChannel& channel = *opened;
    if (observer.started) observer.started(report, channel.localPort());
    const Clock::time_point first = Clock::now();
    for (int seq = 1; seq <= options.count; ++seq) {
      if (seq > 1) std::this_thread::sleep_until(first + (seq - 1) * toDuration(options.intervalS));
      report.probes.push_back(exchangeProbe(channel, server, options.timeoutS));
      if (observer.probed) observer.probed(report.probes.back(), seq);
    }
    if (options.alg) {
      probe::IpAddress localAddress;
      if (const int code = net::sourceAddressFor(server, localAddress)) {
        throw net::ESocketError(code);
      }
      // Each request has a socket of its own; from --from-port, that port
      // is free only once the probes' socket is closed.
      opened.reset();
      constexpr int kAlgAttempts = 2;
      AlgRun alg =
          runAlgTests(server, options.fromPort, localAddress, options.timeoutS, kAlgAttempts);
      report.alg = std::move(alg.options);
      report.algMethods = std::move(alg.methods);
    }
    if (options.bindingLifetimeMaxS) {
      report.bindingLifetimeRun = true;
      report.bindingLifetime =
          findBindingLifetime(server, static_cast<unsigned>(*options.bindingLifetimeMaxS),
                              options.timeoutS, observer.lifetimeRound);
    }
  } catch (const rtl::Exception& error) {
    report.error = oneLine(error);
  }
  return report;
}

}  // namespace check
