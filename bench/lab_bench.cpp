#include "lab_bench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <span>

#include "check/cli/options.h"
#include "impaired_link.h"
#include "lab.h"
#include "probe/nat_format.h"
#include "process.h"
#include "sip_servers.h"
#include "stun_server.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

sockaddr_in socketAddress(const probe::Endpoint& endpoint) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(endpoint.port);
  result.sin_addr.s_addr = htonl(endpoint.address.ipv4());
  return result;
}

// An IPv4 UDP socket made in a namespace at a port of the system's choice.
class Socket {
 public:
  explicit Socket(const lab::Namespace& ns)
      : fd_(ns.run([] { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); })) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  void send(const probe::Endpoint& to, std::span<const char> bytes) const {
    const sockaddr_in address = socketAddress(to);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
             sizeof address);
  }

  // The next datagram before until; empty when none came.
  std::optional<std::vector<std::uint8_t>> receive(Clock::time_point until) const {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd readable{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (got < 0) continue;
      buffer.resize(static_cast<std::size_t>(got));
      return buffer;
    }
  }

 private:
  int fd_;
};

// One behaviour request, waiting up to waitS for its answer.
std::optional<probe::NatAnswer> ask(const Socket& socket, const probe::Endpoint& to,
                                    probe::NatAsk what, double waitS) {
  static std::mt19937_64 tokens{std::random_device{}()};
  const probe::NatRequest request{what, tokens()};
  probe::NatRequestText text{};
  probe::formatNatRequest(request, text);
  socket.send(to, text);
  const auto until = Clock::now() + std::chrono::duration<double>(waitS);
  while (const auto datagram =
             socket.receive(std::chrono::time_point_cast<Clock::duration>(until))) {
    const auto answer = probe::parseNatAnswer(*datagram);
    if (answer && answer->request == request) return answer;
  }
  return std::nullopt;
}

// The check's NAT tests one after another, each on the socket the check
// uses for it and each waiting for its answer as long as the check waits
// for one: the mapping seen by the primary endpoint, the other port and the
// other address; the three filtering tests on fresh sockets; hairpinning.
// Returns the seconds it took, or a negative number when the responder did
// not answer the first request.
double sequentialNatSeconds(const lab::Lab& lab, double waitS) {
  const Clock::time_point start = Clock::now();
  const probe::Endpoint primary = lab::kServer;
  const Socket mapping(lab.client());
  const auto first = ask(mapping, primary, probe::NatAsk::kReached, waitS);
  if (!first) return -1;
  using Role = probe::EndpointRole;
  for (const Role role : {Role{probe::AddressRole::kPrimary, probe::PortRole::kAlternate},
                          Role{probe::AddressRole::kAlternate, probe::PortRole::kMain}}) {
    if (const auto endpoint = first->endpoints.find(role)) {
      static_cast<void>(ask(mapping, *endpoint, probe::NatAsk::kReached, waitS));
    }
  }
  for (const probe::NatAsk what :
       {probe::NatAsk::kReached, probe::NatAsk::kOtherPort, probe::NatAsk::kOtherAddressAndPort}) {
    const Socket fresh(lab.client());
    static_cast<void>(ask(fresh, primary, what, waitS));
  }
  const Socket second(lab.client());
  second.send(first->source, std::span<const char>("hairpin", 7));
  static_cast<void>(mapping.receive(std::chrono::time_point_cast<Clock::duration>(
      Clock::now() + std::chrono::duration<double>(waitS))));
  return secondsSince(start);
}

// The check's whole run, process and all, as an admin waits for it, and its
// report; seconds negative when it printed none or the report lacks key.
struct Timed {
  double seconds = -1;
  nlohmann::json report;
};

Timed timeCheck(const std::string& check, const lab::Lab& path,
                const std::vector<std::string>& mode, const char* key,
                std::chrono::milliseconds patience = std::chrono::minutes(3)) {
  std::vector<std::string> argv{check, "--json"};
  argv.insert(argv.end(), mode.begin(), mode.end());
  argv.emplace_back(lab::kServerHost);
  const Clock::time_point start = Clock::now();
  const lab::Finished run = lab::runToEnd(argv, "", path.client().name(), patience);
  const double seconds = secondsSince(start);
  Timed timed{-1, nlohmann::json::parse(run.out, nullptr, false)};
  if (!timed.report.is_discarded() && timed.report.contains(key) && !timed.report[key].is_null()) {
    timed.seconds = seconds;
  }
  return timed;
}

// The responder on both server addresses, its limits per source well above
// what the repetitions send; null when it did not start.
std::unique_ptr<lab::Process> startResponder(const std::string& programs, const lab::Lab& path) {
  auto responder = std::make_unique<lab::Process>(
      path.server().name(),
      std::vector<std::string>{programs + "/dorodurur-responder", "--listen", lab::kServerHost,
                               "--port", "5060", "--alternate", lab::kServerAlternateHost, "--rate",
                               "1000", "--burst", "1000"},
      lab::environmentWithout({}));
  if (!responder->waitForErr("listening on", std::chrono::seconds(10))) {
    std::fprintf(stderr, "lab figures not measured: the responder did not start: %s\n",
                 responder->err().c_str());
    return nullptr;
  }
  return responder;
}

// --nat on a quiet path (the default router, nothing impaired), against the
// same tests one after another.
void natFigures(const std::string& programs, int runs, std::vector<Figure>& figures) {
  const lab::Lab path;
  const auto responder = startResponder(programs, path);
  if (!responder) return;
  const double waitS = check::Options{}.timeoutS;
  std::vector<double> nat;
  std::vector<double> sequential;
  for (int i = 0; i < runs; ++i) {
    // One probe before the NAT tests: the series' interval is not theirs.
    const Timed timed = timeCheck(programs + "/dorodurur-check", path, {"-c", "1", "--nat"}, "nat");
    if (timed.seconds > 0) nat.push_back(timed.seconds);
    if (const double s = sequentialNatSeconds(path, waitS); s > 0) sequential.push_back(s);
  }
  figures.push_back({"--nat in the lab", "s", nat, "", {}, 0, 3, ""});
  figures.push_back(
      {"--nat in the lab", "s", nat, "the same tests one after another", sequential, 0, 1, ""});
}

// --diagnose behind a router whose UDP mappings live kLifetimeS, against
// what no run can beat: the longer of the lifetime it found and the media
// stream, both of which must have passed, plus 5 s.
void diagnoseFigure(const std::string& programs, int runs, std::vector<Figure>& figures) {
  constexpr int kLifetimeS = 8;
  const lab::Lab path({.udpTimeoutSeconds = kLifetimeS});
  const auto responder = startResponder(programs, path);
  if (!responder) return;
  std::vector<double> diagnose;
  std::vector<double> limitPlus5;
  for (int i = 0; i < runs; ++i) {
    const Timed timed =
        timeCheck(programs + "/dorodurur-check", path, {"--diagnose"}, "binding_lifetime_s");
    const nlohmann::json& found =
        timed.seconds > 0 ? timed.report["binding_lifetime_s"]["at_most"] : nlohmann::json();
    if (!found.is_number()) continue;
    diagnose.push_back(timed.seconds);
    limitPlus5.push_back(std::max(found.get<double>(), double{check::kDefaultMediaSeconds}) + 5);
  }
  figures.push_back({"--diagnose in the lab, " + std::to_string(kLifetimeS) + " s mappings", "s",
                     diagnose, "max(binding lifetime found, media seconds) + 5 s", limitPlus5, 0, 1,
                     ""});
}

// --stun against coturn on both server addresses behind the default
// router, beside coturn's own client running the same tests (mapping,
// filtering, hairpinning) one after another against the same server.
void stunFigures(const std::string& programs, int runs, std::vector<Figure>& figures) {
  const lab::Lab path;
  const auto responder = startResponder(programs, path);
  if (!responder) return;
  const lab::StunServer stun(path, {lab::kServerHost, lab::kServerAlternateHost});
  std::vector<double> ours;
  std::vector<double> theirs;
  std::string note;
  for (int i = 0; i < runs; ++i) {
    const Timed timed = timeCheck(programs + "/dorodurur-check", path,
                                  {"-c", "1", "--stun", lab::kServerHost}, "stun");
    if (timed.seconds > 0 && !timed.report["stun"]["filtering"].is_null()) {
      ours.push_back(timed.seconds);
    } else {
      note = "a --stun run measured no filtering";
    }
    const Clock::time_point start = Clock::now();
    const lab::Finished run =
        lab::runToEnd({"turnutils_natdiscovery", "-m", "-f", "-H", lab::kServerHost}, "",
                      path.client().name(), std::chrono::minutes(1));
    if (run.exitCode == 0) theirs.push_back(secondsSince(start));
  }
  figures.push_back(
      {"--stun in the lab", "s", ours, "turnutils_natdiscovery -m -f -H", theirs, 0, 0.3, note});
}

// --sip against the lab's provider (3 servers x 3 transports, one of them
// over IPv6 too) with every exchange in flight at once, beside the same
// exchanges run one after another, each a run of its own against the
// server's address (its start and its exit in each). Target: the whole run
// within its slowest single run plus 0.5 s; the ratio is shown beside it.
void sipFigures(const std::string& programs, int runs, std::vector<Figure>& figures) {
  const lab::Lab path;
  std::optional<lab::SipServers> started;
  try {
    started.emplace(path);
  } catch (const std::exception& error) {
    const std::string note = std::string("the lab's SIP servers did not start: ") + error.what();
    figures.push_back({"--sip, every exchange at once, beyond its slowest single run",
                       "s",
                       {},
                       "",
                       {},
                       -1e9,
                       0.5,
                       note});
    return;
  }
  const lab::SipServers& servers = *started;
  // A run's length, -1 unless every server gave a response; and its report.
  // A single exchange goes to an address, whose name a certificate does not
  // hold: there a TLS that fails on the name after its request was answered
  // is the same exchange.
  const auto timedSip = [&](const std::string& target) {
    const Clock::time_point start = Clock::now();
    const lab::Finished run =
        lab::runToEnd({"ip", "netns", "exec", path.client().name(), programs + "/dorodurur-check",
                       "--json", "--sip", target, "--ca-file", servers.caFile()},
                      "", "", std::chrono::seconds(30));
    Timed timed{secondsSince(start), nlohmann::json::parse(run.out, nullptr, false)};
    if (timed.report.is_discarded() || !timed.report["sip"].is_object()) timed.seconds = -1;
    for (const nlohmann::json& server : timed.report["sip"]["servers"]) {
      if (!server["status"].is_number()) timed.seconds = -1;
    }
    return timed;
  };
  std::vector<double> together;
  std::vector<double> oneByOne;
  std::vector<double> beyondSlowest;
  std::string note;
  for (int i = 0; i < runs; ++i) {
    const Timed all = timedSip("lab.example");
    if (all.seconds < 0 || all.report["sip"]["servers"].size() != 12) {
      note = "a --sip run against lab.example was not answered by its 12 servers";
      continue;
    }
    double sequence = 0;
    double slowest = 0;
    for (const nlohmann::json& server : all.report["sip"]["servers"]) {
      const std::string address = server["address"];
      const std::string host =
          address.find(':') == std::string::npos ? address : "[" + address + "]";
      const Timed one = timedSip("sip:" + host + ":" + std::to_string(server["port"].get<int>()) +
                                 ";transport=" + server["transport"].get<std::string>());
      if (one.seconds < 0) {
        note = "a single exchange was not answered";
        sequence = -1;
        break;
      }
      sequence += one.seconds;
      slowest = std::max(slowest, one.seconds);
    }
    if (sequence < 0) continue;
    together.push_back(all.seconds);
    oneByOne.push_back(sequence);
    beyondSlowest.push_back(all.seconds - slowest);
  }
  figures.push_back({"--sip, every exchange at once, beyond its slowest single run",
                     "s",
                     beyondSlowest,
                     "",
                     {},
                     -1e9,
                     0.5,
                     note});
  figures.push_back({"--sip, every exchange at once", "s", together,
                     "the same exchanges one after another", oneByOne, 0, 0, note, false});
}

// The lifetime search behind routers whose UDP mappings live 8 s and 30 s,
// on a clean link and one losing 10% each way, against its limit: no search
// can know a lifetime before it has passed, so the lifetime and one -W.
// Targets: the lifetime + 5 s clean, twice the lifetime + 10 s lossy, with
// the range holding the lifetime.
void lifetimeFigures(const std::string& programs, int runs, std::vector<Figure>& figures) {
  const double waitS = check::Options{}.timeoutS;
  for (const int lifetimeS : {8, 30}) {
    for (const double lossPercent : {0.0, 10.0}) {
      const std::optional<lab::LinkImpairment> impairment =
          lossPercent == 0 ? std::nullopt
                           : std::optional(lab::bothWays({.lossPercent = lossPercent}));
      const lab::Lab path({.udpTimeoutSeconds = lifetimeS}, impairment);
      const auto responder = startResponder(programs, path);
      if (!responder) return;
      std::vector<double> searched;
      std::vector<double> limits;
      std::string note;
      for (int i = 0; i < runs; ++i) {
        const Timed timed =
            timeCheck(programs + "/dorodurur-check", path, {"-c", "1", "--binding-lifetime"},
                      "binding_lifetime_s", std::chrono::minutes(10));
        if (timed.seconds <= 0) continue;
        const nlohmann::json& range = timed.report["binding_lifetime_s"];
        const bool holds = range["at_least"].get<double>() <= lifetimeS &&
                           range["at_most"].is_number() &&
                           range["at_most"].get<double>() >= lifetimeS;
        if (!holds && range["uncertain"] != true)
          note = "a range missed the lifetime: " + range.dump();
        searched.push_back(timed.seconds);
        limits.push_back(lifetimeS + waitS);
      }
      const double target = lossPercent == 0 ? (lifetimeS + 5.0) / (lifetimeS + waitS)
                                             : (2.0 * lifetimeS + 10) / (lifetimeS + waitS);
      figures.push_back({"lifetime search, " + std::to_string(lifetimeS) + " s mappings, " +
                             std::to_string(static_cast<int>(lossPercent)) + "% loss each way",
                         "s", searched, "the lifetime + -W", limits, 0, target, note});
    }
  }
}

}  // namespace

std::vector<Figure> labFigures(const std::string& programs, bool quick) {
  if (!lab::whyUnavailable().empty()) {
    std::fprintf(stderr, "lab figures not measured: %s\n", lab::whyUnavailable().c_str());
    return {};
  }
  std::vector<Figure> figures;
  natFigures(programs, quick ? 1 : 5, figures);
  diagnoseFigure(programs, quick ? 1 : 3, figures);
  stunFigures(programs, quick ? 1 : 5, figures);
  sipFigures(programs, quick ? 1 : 5, figures);
  lifetimeFigures(programs, quick ? 1 : 3, figures);
  return figures;
}

}  // namespace bench
