#include "check/nat/nat_run.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <random>

#include "check/run/probe_channel.h"
#include "check/run/request_flight.h"
#include "net/route.h"
#include "net/socket_error.h"
#include "probe/nat_format.h"
#include "probe/random_seed.h"

namespace check {

namespace {

constexpr int kTries = 3;
// Once every other answer is in, the hairpinned datagram is waited for this
// many of the longest round trip the answers took, and no less than the
// floor (a host's own scheduling).
constexpr int kHairpinRoundTrips = 4;
constexpr auto kHairpinFloor = std::chrono::milliseconds(20);

using probe::EndpointRole;
using probe::NatAsk;

struct Asked {
  std::size_t request = 0;
  probe::NatRequest nat;
  probe::Endpoint to;
  std::optional<probe::IpAddress> local;  // the route's source toward `to`
  std::optional<probe::NatAnswer> answer;
  probe::Endpoint answeredFrom;
  bool contradicted = false;  // the answer came from elsewhere than it said
};

std::string hairpinDatagram(std::uint64_t token) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016" PRIx64, token);
  return std::string(kHairpinPrefix) + digits;
}

class NatRun {
 public:
  NatRun(const probe::Endpoint& server, double timeoutS)
      : server_(server), random_(probe::randomSeed()), flight_(timeoutS, kTries) {
    if (const int code = net::sourceAddressFor(server, localAddress_)) {
      throw net::ESocketError(code);
    }
    const probe::Family family = server.family();
    mapping_ = flight_.openSocket(family);
    const std::size_t same = flight_.openSocket(family);
    const std::size_t otherPort = flight_.openSocket(family);
    const std::size_t otherBoth = flight_.openSocket(family);
    hairpinSocket_ = flight_.openSocket(family);
    primary_ = ask(mapping_, server, NatAsk::kReached);
    fromSame_ = ask(same, server, NatAsk::kReached);
    fromOtherPort_ = ask(otherPort, server, NatAsk::kOtherPort);
    fromOtherBoth_ = ask(otherBoth, server, NatAsk::kOtherAddressAndPort);
  }

  NatObservations run() {
    while (const std::optional<RequestFlight::Arrival> arrival = flight_.next()) {
      if (arrival->from) take(*arrival);
      boundHairpinWait();
    }
    return observations();
  }

 private:
  // tries: fewer than the flight's for an endpoint an answer named, which
  // gets one request a test.
  Asked ask(std::size_t socket, const probe::Endpoint& to, NatAsk what,
            std::optional<int> tries = std::nullopt) {
    Asked asked;
    asked.nat = {what, random_()};
    asked.to = to;
    probe::NatRequestText text;
    probe::formatNatRequest(asked.nat, text);
    asked.request = flight_.send(socket, to, std::string(text.data(), text.size()), tries);
    return asked;
  }

  // Toward an endpoint the first answer named: once, and only where the
  // check sends at all; with the source the route takes there.
  std::optional<Asked> askNamed(const probe::Endpoint& to) {
    if (!mayAsk(to, server_)) return std::nullopt;
    std::optional<Asked> asked = trySend([&] { return ask(mapping_, to, NatAsk::kReached, 1); });
    probe::IpAddress local;
    if (asked && net::sourceAddressFor(to, local) == 0) asked->local = local;
    return asked;
  }

  // Every answer but the hairpin's in: what is left to come needs no more
  // than a few round trips.
  void boundHairpinWait() {
    if (!hairpin_ || flight_.settled(*hairpin_) || hairpinBounded_) return;
    std::vector<const Asked*> all{&primary_, &fromSame_, &fromOtherPort_, &fromOtherBoth_};
    for (const std::optional<Asked>* asked : {&towardOtherPort_, &towardOtherAddress_}) {
      if (*asked) all.push_back(&**asked);
    }
    RequestFlight::Clock::duration longest{};
    for (const Asked* asked : all) {
      if (!asked->answer) return;
      longest = std::max(longest, answeredAt_[asked->request] - flight_.firstSent(asked->request));
    }
    hairpinBounded_ = true;
    flight_.closeAt(*hairpin_,
                    RequestFlight::Clock::now() + std::max<RequestFlight::Clock::duration>(
                                                      kHairpinRoundTrips * longest, kHairpinFloor));
  }

  // A send to where an earlier answer pointed (the responder's other
  // endpoints, the mapped endpoint): where the system will not send there,
  // that test is not measured, and the others stand.
  template <typename Send>
  static auto trySend(Send send) -> std::optional<decltype(send())> {
    try {
      return send();
    } catch (const net::ESocketError&) {
      return std::nullopt;
    }
  }

  probe::Endpoint local(std::size_t socket) const {
    return {localAddress_, flight_.localPort(socket)};
  }

  // The responder's endpoint of a role, as the check reaches it: on the
  // address it was given for the role the request reached (the responder
  // may know itself by another, behind a NAT of its own), else as listed.
  std::optional<probe::Endpoint> endpointOf(EndpointRole role) const {
    if (!endpoints_) return std::nullopt;
    const std::optional<probe::Endpoint> listed = endpoints_->find(role);
    if (!listed) return std::nullopt;
    if (role.address == reached_.address) return probe::Endpoint{server_.address, listed->port};
    return listed;
  }

  void take(const RequestFlight::Arrival& arrival) {
    if (hairpin_ && arrival.socket == mapping_ && arrival.bytes == hairpinText_) {
      hairpinFrom_ = *arrival.from;
      flight_.settle(*hairpin_);
      return;
    }
    const std::optional<probe::NatAnswer> answer = probe::parseNatAnswer(asBytes(arrival.bytes));
    if (!answer) return;
    for (Asked* asked : {&primary_, &fromSame_, &fromOtherPort_, &fromOtherBoth_}) {
      record(*asked, arrival, *answer);
    }
    for (std::optional<Asked>* asked : {&towardOtherPort_, &towardOtherAddress_}) {
      if (*asked) record(**asked, arrival, *answer);
    }
  }

  void record(Asked& asked, const RequestFlight::Arrival& arrival, const probe::NatAnswer& answer) {
    if (asked.answer || answer.request != asked.nat ||
        flight_.socketOf(asked.request) != arrival.socket) {
      return;
    }
    flight_.settle(asked.request);
    answeredAt_[asked.request] = RequestFlight::Clock::now();
    asked.answer = answer;
    asked.answeredFrom = *arrival.from;
    if (!endpoints_) learn(answer);
    // An answer counts for the endpoint it came from, whatever it says.
    const std::optional<probe::Endpoint> expected = expectedSender(asked);
    asked.contradicted = !expected || *expected != *arrival.from;
    if (&asked == &primary_ && !asked.contradicted && mayAsk(answer.source, server_)) {
      // The hairpin test needs the mapped endpoint the primary one saw; one
      // datagram, as to any endpoint an answer named.
      hairpinText_ = hairpinDatagram(random_());
      hairpin_ =
          trySend([&] { return flight_.send(hairpinSocket_, answer.source, hairpinText_, 1); });
    }
  }

  // Where the answer to asked must come from: the endpoint asked, or, where
  // the responder says it has none such, the one reached.
  std::optional<probe::Endpoint> expectedSender(const Asked& asked) const {
    if (asked.nat.ask == NatAsk::kReached || asked.answer->outcome == probe::NatOutcome::kAbsent) {
      return asked.to;
    }
    return endpointOf(probe::askedRole(reached_, asked.nat.ask));
  }

  // The first answer lists the responder's endpoints: the mapping socket
  // asks the other port and the other address for what they see.
  void learn(const probe::NatAnswer& answer) {
    endpoints_ = answer.endpoints;
    reached_ = answer.reached;
    if (const auto to = endpointOf(probe::askedRole(reached_, NatAsk::kOtherPort))) {
      towardOtherPort_ = askNamed(*to);
    }
    if (const auto to = endpointOf(probe::askedRole(reached_, NatAsk::kOtherAddress))) {
      towardOtherAddress_ = askNamed(*to);
    }
  }

  static std::optional<probe::Endpoint> mappedBy(const Asked& asked) {
    if (!asked.answer || asked.contradicted) return std::nullopt;
    return asked.answer->source;
  }

  static std::optional<Sighting> sighting(const std::optional<Asked>& asked) {
    if (!asked) return std::nullopt;
    return Sighting{asked->to, mappedBy(*asked), asked->local};
  }

  // A filtering test, or nothing where the responder has no endpoint to
  // answer it from (or never told which it has).
  std::optional<FilterTest> filter(const Asked& asked) const {
    FilterTest test;
    test.local = local(flight_.socketOf(asked.request));
    if (asked.answer) {
      if (asked.answer->outcome == probe::NatOutcome::kAbsent && !asked.contradicted) {
        return std::nullopt;
      }
      test.answered = !asked.contradicted;
      test.contradicted = asked.contradicted;
      test.answerer = asked.answeredFrom;
      if (!asked.contradicted) test.mapped = asked.answer->source;
      return test;
    }
    if (asked.nat.ask == NatAsk::kReached) {
      test.answerer = asked.to;
      return test;
    }
    const std::optional<probe::Endpoint> answerer =
        endpointOf(probe::askedRole(reached_, asked.nat.ask));
    if (!answerer) return std::nullopt;
    test.answerer = *answerer;
    return test;
  }

  NatObservations observations() const {
    NatObservations seen;
    seen.local = local(mapping_);
    seen.primary = Sighting{primary_.to, mappedBy(primary_)};
    seen.otherPort = sighting(towardOtherPort_);
    seen.otherAddress = sighting(towardOtherAddress_);
    seen.fromSame = filter(fromSame_);
    seen.fromOtherPort = filter(fromOtherPort_);
    seen.fromOtherAddressAndPort = filter(fromOtherBoth_);
    if (hairpin_ && primary_.answer && !primary_.contradicted) {
      seen.hairpin = HairpinTest{local(hairpinSocket_), primary_.answer->source, hairpinFrom_};
    }
    return seen;
  }

  probe::Endpoint server_;
  probe::IpAddress localAddress_;
  std::mt19937_64 random_;
  RequestFlight flight_;
  std::size_t mapping_ = 0;
  std::size_t hairpinSocket_ = 0;
  Asked primary_;
  Asked fromSame_;
  Asked fromOtherPort_;
  Asked fromOtherBoth_;
  std::optional<Asked> towardOtherPort_;
  std::optional<Asked> towardOtherAddress_;
  std::optional<probe::ServerEndpoints> endpoints_;
  EndpointRole reached_{};
  std::optional<std::size_t> hairpin_;
  bool hairpinBounded_ = false;
  std::map<std::size_t, RequestFlight::Clock::time_point> answeredAt_;
  std::string hairpinText_;
  std::optional<probe::Endpoint> hairpinFrom_;
};

}  // namespace

NatResult runNat(const probe::Endpoint& server, const NatSettings& settings) {
  NatRun run(server, settings.timeoutS);
  return judgeNat(run.run(), server.address);
}

}  // namespace check
