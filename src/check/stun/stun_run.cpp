/*
 * Runs the STUN tests on one RequestFlight whose resends double. The constructor opens five
 * sockets and sends the primary Binding request, three filtering requests (the first without a
 * change request, two with one), and optionally a request to a second server. run feeds each
 * arrival to take, which matches answers by transaction id and socket and checks their source. On
 * the primary's answer, take calls learn to send tests II and III and the hairpin request, then
 * replays held answers. observations turns the requests into StunObservations, which runStun
 * judges. resolveStunServer uses an SRV lookup only for a bare host name.
 */
#include "check/stun/stun_run.h"

#include <random>
#include <vector>

#include "check/run/probe_channel.h"
#include "check/run/request_flight.h"
#include "net/resolve.h"
#include "net/route.h"
#include "net/socket_error.h"
#include "net/srv.h"
#include "probe/random_seed.h"
#include "probe/stun_format.h"

namespace check {

namespace {

// One sent Binding request; its index in asked_ names it.
struct Asked {
  std::size_t request = 0;
  std::size_t socket = 0;
  probe::StunTransactionId id{};
  probe::Endpoint to;
  probe::StunChange change;
  bool done = false;  // answered, or failed: its resends stop
  std::optional<probe::Endpoint> mapped;
};

class StunRun {
 public:
  StunRun(const probe::Endpoint& server, const std::optional<probe::Endpoint>& second,
          double timeoutS)
      : server_(server),
        random_(probe::randomSeed()),
        flight_(RequestFlight::doubling(timeoutS, kStunRtoS)) {
    // The local address is fixed once and paired with each socket's port in local().
    if (const int code = net::sourceAddressFor(server, localAddress_)) {
      throw net::ESocketError(code);
    }
    const probe::Family family = server.family();
    mapping_ = flight_.openSocket(family);
    const std::size_t same = flight_.openSocket(family);
    const std::size_t changeBoth = flight_.openSocket(family);
    const std::size_t changePort = flight_.openSocket(family);
    hairpinSocket_ = flight_.openSocket(family);
    // At most seven entries are ever pushed. take holds a pointer into asked_ while learn pushes
    // more, so no reallocation may happen.
    asked_.reserve(8);
    primary_ = ask(mapping_, server, {});
    fromSame_ = ask(same, server, {});
    fromOtherBoth_ = ask(changeBoth, server, {true, true});
    fromOtherPort_ = ask(changePort, server, {false, true});
    // A second server of another family is skipped, which leaves seen.second empty. It is asked
    // from the mapping socket so that its mapping is comparable with the primary's.
    if (second && second->family() == family) second_ = trySend(mapping_, *second);
  }

  StunObservations run() {
    // Arrivals with a sender are datagrams. Without one, an ICMP port unreachable counts only when
    // it names the primary server.
    while (const std::optional<RequestFlight::Arrival> arrival = flight_.next()) {
      if (arrival->from) {
        take(*arrival);
      } else if (arrival->report &&
                 arrival->report->kind == net::IcmpReport::Kind::kPortUnreachable &&
                 arrival->report->destination == server_) {
        trouble_.refused = true;
      }
    }
    return observations();
  }

 private:
  // Returns the new entry's index in asked_.
  std::size_t ask(std::size_t socket, const probe::Endpoint& to, probe::StunChange change) {
    Asked asked;
    asked.socket = socket;
    asked.to = to;
    asked.change = change;
    asked.id = freshId();
    asked.request = flight_.send(socket, to, probe::formatStunBindingRequest(asked.id, change));
    asked_.push_back(asked);
    return asked_.size() - 1;
  }

  // A send to where an answer pointed (the other address, the mapped
  // endpoint, a second server): where the system will not send there, that
  // test is not measured, and the others stand.
  std::optional<std::size_t> trySend(std::size_t socket, const probe::Endpoint& to) {
    try {
      // Only a socket error is caught; that test stays unmeasured.
      return ask(socket, to, {});
    } catch (const net::ESocketError&) {
      return std::nullopt;
    }
  }

  probe::StunTransactionId freshId() {
    probe::StunTransactionId id;
    std::uniform_int_distribution<int> byte(0, 255);
    // Each byte is drawn uniformly from 0 to 255.
    for (std::uint8_t& b : id) b = static_cast<std::uint8_t>(byte(random_));
    return id;
  }

  probe::Endpoint local(std::size_t socket) const {
    return {localAddress_, flight_.localPort(socket)};
  }

  // Where the answer to a request must come from: the endpoint it was sent
  // to, or the one its CHANGE-REQUEST names (unknown before OTHER-ADDRESS).
  std::optional<probe::Endpoint> expectedSource(const Asked& asked) const {
    if (!asked.change.address && !asked.change.port) return asked.to;
    if (!otherAddress_) return std::nullopt;
    // For example, a port-only change sent to the server at port P, with OTHER-ADDRESS at port Q,
    // must be answered from the server's address at port Q.
    return probe::Endpoint{asked.change.address ? otherAddress_->address : asked.to.address,
                           asked.change.port ? otherAddress_->port : asked.to.port};
  }

  void take(const RequestFlight::Arrival& arrival) {
    const probe::StunParse parsed = probe::parseStunMessage(asBytes(arrival.bytes));
    if (!parsed.message) {
      // The post-increment records the fault of the first malformed datagram only.
      if (trouble_.malformed++ == 0) trouble_.firstFault = parsed.fault;
      return;
    }
    const probe::StunMessage& message = *parsed.message;
    if (message.kind == probe::StunClass::kIndication) {
      ++trouble_.foreignIds;
      return;
    }
    if (message.kind == probe::StunClass::kRequest) {
      // The hairpin request, sent from hairpinSocket_ to the mapped endpoint, arriving back on the
      // mapping socket.
      if (hairpin_ && arrival.socket == mapping_ && message.id == hairpinId_) {
        hairpinFrom_ = *arrival.from;
        flight_.settle(*hairpin_);
      } else {
        ++trouble_.foreignIds;
      }
      return;
    }
    Asked* asked = nullptr;
    for (Asked& each : asked_) {
      // A match needs both the transaction id and the socket the request went out on.
      if (each.id == message.id && each.socket == arrival.socket) asked = &each;
    }
    if (!asked) {
      ++trouble_.foreignIds;
      return;
    }
    // Answers to resends, after the first, are neither used nor counted.
    if (asked->done) return;  // the answer to a resend
    const bool changed = asked->change.address || asked->change.port;
    if (changed && *arrival.from == asked->to) {
      trouble_.changeIgnored = true;
      finish(*asked);
      return;
    }
    // Before the primary answer, expectedSource of a changed request is empty, so the arrival is
    // held and replayed. Once the primary has answered without OTHER-ADDRESS, it falls through and
    // is counted as a stranger.
    if (changed && !otherAddress_ && !primaryAnswered_) {
      // The answer from the other endpoint came before the one that names
      // it: kept until then.
      early_.push_back(arrival);
      return;
    }
    if (expectedSource(*asked) != *arrival.from) {
      ++trouble_.strangers;
      return;
    }
    // Settled before the answer is checked, so error answers and unusable successes also stop the
    // resends.
    finish(*asked);
    if (message.kind != probe::StunClass::kSuccess) {
      if (trouble_.errorAnswers++ == 0) trouble_.errorCode = message.errorCode;
      return;
    }
    if (!message.unknownRequired.empty()) {
      ++trouble_.unknownAttributes;
      return;
    }
    if (!message.mappedAddress()) {
      ++trouble_.unmapped;
      return;
    }
    asked->mapped = message.mappedAddress();
    // primaryAnswered_ is set before the replay, so held arrivals are read now instead of being
    // held again.
    if (asked == &asked_[primary_]) {
      primaryAnswered_ = true;
      learn(message);
      std::vector<RequestFlight::Arrival> early;
      early.swap(early_);
      for (const RequestFlight::Arrival& each : early) take(each);
    }
  }

  void finish(Asked& asked) {
    asked.done = true;
    flight_.settle(asked.request);
  }

  // The first answer: the mapping socket asks the other address, and a
  // second socket sends to the mapped endpoint. An OTHER-ADDRESS that does
  // not differ from the server in both address and port cannot tell the
  // behaviour apart, and is taken as none.
  void learn(const probe::StunMessage& answer) {
    const std::optional<probe::Endpoint>& other = answer.otherAddress;
    // An OTHER-ADDRESS that shares either the address or the port with the server is ignored.
    if (other && other->family() == server_.family() && other->address != server_.address &&
        other->port != server_.port) {
      otherAddress_ = other;
      // Test II goes to the other address at the primary port, test III to the other address and
      // port, both from the mapping socket.
      otherPrimaryPort_ = trySend(mapping_, {other->address, server_.port});
      otherBoth_ = trySend(mapping_, *other);
    }
    hairpinId_ = freshId();
    try {
      // The hairpin request is expected to arrive on the mapping socket, where take checks for
      // hairpinId_.
      hairpin_ = flight_.send(hairpinSocket_, *answer.mappedAddress(),
                              probe::formatStunBindingRequest(hairpinId_));
    } catch (const net::ESocketError&) {
      // With hairpin_ empty, observations reports no hairpin test.
      hairpin_.reset();
    }
  }

  std::optional<StunSighting> sighting(const std::optional<std::size_t>& index) const {
    if (!index) return std::nullopt;
    return StunSighting{asked_[*index].to, asked_[*index].mapped};
  }

  // A filtering test, or nothing where it cannot be told: no OTHER-ADDRESS,
  // or an answer that failed.
  std::optional<FilterTest> filter(std::size_t index) const {
    const Asked& asked = asked_[index];
    const std::optional<probe::Endpoint> answerer = expectedSource(asked);
    // A request that is done but has no mapping (an error answer, an unusable success or an
    // ignored change) yields no test. One still unanswered yields a test with answered false.
    if (!answerer || (asked.done && !asked.mapped)) return std::nullopt;
    return FilterTest{local(asked.socket), *answerer, asked.mapped.has_value(), asked.mapped};
  }

  StunObservations observations() const {
    StunObservations seen;
    seen.server = server_;
    seen.local = local(mapping_);
    seen.otherAddress = otherAddress_;
    // primary_ is always set by the constructor, so the sighting is never empty.
    seen.primary = *sighting(primary_);
    seen.otherAddressPrimaryPort = sighting(otherPrimaryPort_);
    seen.otherAddressAndPort = sighting(otherBoth_);
    seen.fromSame = filter(fromSame_);
    seen.fromOtherAddressAndPort = filter(fromOtherBoth_);
    seen.fromOtherPort = filter(fromOtherPort_);
    if (hairpin_ && seen.primary.mapped) {
      seen.hairpin = HairpinTest{local(hairpinSocket_), *seen.primary.mapped, hairpinFrom_};
    }
    seen.second = sighting(second_);
    seen.trouble = trouble_;
    return seen;
  }

  probe::Endpoint server_;
  probe::IpAddress localAddress_;
  std::mt19937_64 random_;
  RequestFlight flight_;
  std::size_t mapping_ = 0;
  std::size_t hairpinSocket_ = 0;
  std::vector<Asked> asked_;
  std::size_t primary_ = 0;
  std::size_t fromSame_ = 0;
  std::size_t fromOtherBoth_ = 0;
  std::size_t fromOtherPort_ = 0;
  std::optional<std::size_t> second_;
  std::optional<std::size_t> otherPrimaryPort_;
  std::optional<std::size_t> otherBoth_;
  std::optional<probe::Endpoint> otherAddress_;
  bool primaryAnswered_ = false;
  std::vector<RequestFlight::Arrival> early_;
  std::optional<std::size_t> hairpin_;
  probe::StunTransactionId hairpinId_{};
  std::optional<probe::Endpoint> hairpinFrom_;
  StunTrouble trouble_;
};

bool isAddressText(const std::string& host) {
  // Any colon counts as address text, and otherwise it must parse as a dotted address.
  return host.find(':') != std::string::npos || net::parseDottedAddress(host).has_value();
}

}  // namespace

probe::Endpoint resolveStunServer(const std::string& host, std::optional<std::uint16_t> port,
                                  std::optional<probe::Family> family) {
  // The SRV lookup runs only without a port and for a name that is neither localhost nor an
  // address; with no usable record, the host itself is resolved.
  if (!port && !net::isLocalhostName(host) && !isAddressText(host)) {
    const std::vector<net::SrvRecord> records = net::lookupSrv("_stun._udp." + host);
    if (const std::optional<net::SrvRecord> srv = net::firstChoice(records)) {
      return {net::resolveAddress(srv->target, family), srv->port};
    }
  }
  // Without a port, kStunDefaultPort is used.
  return {net::resolveAddress(host, family), port.value_or(probe::kStunDefaultPort)};
}

StunResult runStun(const probe::Endpoint& server, const StunSettings& settings) {
  StunRun run(server, settings.second, settings.timeoutS);
  return judgeStun(run.run());
}

}  // namespace check
