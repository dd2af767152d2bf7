#include "check/nat/nat_run.h"

#include <cinttypes>
#include <cstdio>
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

using probe::EndpointRole;
using probe::NatAsk;

struct Asked {
  std::size_t request = 0;
  probe::NatRequest nat;
  probe::Endpoint to;
  std::optional<probe::NatAnswer> answer;
  probe::Endpoint answeredFrom;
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
    }
    return observations();
  }

 private:
  Asked ask(std::size_t socket, const probe::Endpoint& to, NatAsk what) {
    Asked asked;
    asked.nat = {what, random_()};
    asked.to = to;
    probe::NatRequestText text;
    probe::formatNatRequest(asked.nat, text);
    asked.request = flight_.send(socket, to, std::string(text.data(), text.size()));
    return asked;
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
    asked.answer = answer;
    asked.answeredFrom = *arrival.from;
    if (!endpoints_) learn(answer);
    if (&asked == &primary_) {
      // The hairpin test needs the mapped endpoint the primary one saw.
      hairpinText_ = hairpinDatagram(random_());
      hairpin_ = trySend([&] { return flight_.send(hairpinSocket_, answer.source, hairpinText_); });
    }
  }

  // The first answer lists the responder's endpoints: the mapping socket
  // asks the other port and the other address for what they see.
  void learn(const probe::NatAnswer& answer) {
    endpoints_ = answer.endpoints;
    reached_ = answer.reached;
    if (const auto to = endpointOf(probe::askedRole(reached_, NatAsk::kOtherPort))) {
      towardOtherPort_ = trySend([&] { return ask(mapping_, *to, NatAsk::kReached); });
    }
    if (const auto to = endpointOf(probe::askedRole(reached_, NatAsk::kOtherAddress))) {
      towardOtherAddress_ = trySend([&] { return ask(mapping_, *to, NatAsk::kReached); });
    }
  }

  static std::optional<probe::Endpoint> mappedBy(const Asked& asked) {
    if (!asked.answer) return std::nullopt;
    return asked.answer->source;
  }

  static std::optional<Sighting> sighting(const std::optional<Asked>& asked) {
    if (!asked) return std::nullopt;
    return Sighting{asked->to, mappedBy(*asked)};
  }

  // A filtering test, or nothing where the responder has no endpoint to
  // answer it from (or never told which it has).
  std::optional<FilterTest> filter(const Asked& asked) const {
    FilterTest test;
    test.local = local(flight_.socketOf(asked.request));
    if (asked.answer) {
      if (asked.answer->outcome == probe::NatOutcome::kAbsent) return std::nullopt;
      test.answered = true;
      test.answerer = asked.answeredFrom;
      test.mapped = asked.answer->source;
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
    if (hairpin_ && primary_.answer) {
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
  std::string hairpinText_;
  std::optional<probe::Endpoint> hairpinFrom_;
};

}  // namespace

NatResult runNat(const probe::Endpoint& server, const NatSettings& settings) {
  NatRun run(server, settings.timeoutS);
  return judgeNat(run.run(), server.address);
}

}  // namespace check
