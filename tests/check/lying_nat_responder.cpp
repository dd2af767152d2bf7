/*
 * Two loopback UDP peers for tests, each with its own thread that polls its socket until the
 * destructor sets stop_ and joins. Counter only counts the datagrams it receives.
 * LyingNatResponder parses each NAT request and answers its sender with a "sent" outcome. That
 * answer lists its own endpoint as the one reached, plus whichever other endpoints the lies
 * supply. Both constructors throw if no socket can be opened and bound.
 */
#include "lying_nat_responder.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "check/run/probe_channel.h"
#include "probe/nat_format.h"

namespace checktest {

namespace {

using Clock = std::chrono::steady_clock;
using probe::AddressRole;
using probe::PortRole;

// bound is read back from the socket, so binding port 0 yields the port the system chose.
void bindOrThrow(net::UdpSocket& socket, const probe::Endpoint& at, probe::Endpoint& bound) {
  if (!socket.open(at.family()) || socket.bind(at) != 0 || socket.localEndpoint(bound) != 0) {
    throw std::runtime_error("lying responder: no socket on loopback");
  }
}

// Short waits, so that stopping is never late.
bool readable(net::UdpSocket& socket) {
  bool ready = false;
  return socket.waitReadable(Clock::now() + std::chrono::milliseconds(5), ready) == 0 && ready;
}

}  // namespace

Counter::Counter(const probe::Endpoint& at) {
  bindOrThrow(socket_, at, at_);
  // The thread starts only after the socket is bound, and it rechecks stop_ after every short
  // wait, so the destructor's join never waits on a blocked read.
  thread_ = std::thread([this] {
    std::string buffer(2048, '\0');
    while (!stop_) {
      if (!readable(socket_)) continue;
      if (socket_.receive(buffer.data(), buffer.size()).kind == net::Receipt::Kind::kDatagram) {
        ++received_;
      }
    }
  });
}

Counter::~Counter() {
  stop_ = true;
  thread_.join();
}

LyingNatResponder::LyingNatResponder(const NatLies& lies) : lies_(lies) {
  // Port 0 on loopback; endpoint_ takes the chosen port, and answers list it as the reached
  // endpoint.
  bindOrThrow(socket_, {probe::IpAddress::fromIpv4(0x7F000001), 0}, endpoint_);
  thread_ = std::thread([this] { serve(); });
}

LyingNatResponder::~LyingNatResponder() {
  stop_ = true;
  thread_.join();
}

void LyingNatResponder::serve() {
  std::string buffer(2048, '\0');
  while (!stop_) {
    if (!readable(socket_)) continue;
    const net::Receipt receipt = socket_.receive(buffer.data(), buffer.size());
    if (receipt.kind != net::Receipt::Kind::kDatagram) continue;
    const auto request = probe::parseNatRequest(check::asBytes(buffer.substr(0, receipt.size)));
    if (!request) continue;
    probe::NatAnswer answer;
    answer.request = *request;
    answer.outcome = probe::NatOutcome::kSent;
    // A lied source stands for the mapped address; without one, the real sender is reported.
    answer.source = lies_.source.value_or(receipt.from);
    answer.reached = {AddressRole::kPrimary, PortRole::kMain};
    answer.endpoints.add(answer.reached, endpoint_);
    // A role is listed only where the lies give it an endpoint: with only otherPort set, the
    // answer lists the main endpoint and the primary address on the alternate port.
    for (const auto& [role, listed] :
         {std::pair{probe::EndpointRole{AddressRole::kPrimary, PortRole::kAlternate},
                    lies_.otherPort},
          std::pair{probe::EndpointRole{AddressRole::kAlternate, PortRole::kMain},
                    lies_.otherAddress},
          std::pair{probe::EndpointRole{AddressRole::kAlternate, PortRole::kAlternate},
                    lies_.otherAddressAndPort}}) {
      if (listed) answer.endpoints.add(role, *listed);
    }
    // "sent" needs the asked one listed; where it is not, the truth.
    if (!answer.endpoints.find(probe::askedRole(answer.reached, request->ask))) {
      answer.outcome = probe::NatOutcome::kAbsent;
    }
    probe::NatAnswerText text;
    const std::size_t length = probe::formatNatAnswer(answer, text);
    std::size_t sent = 0;
    // The reply goes to the true sender, whatever the answer claims as its source.
    socket_.sendTo(receipt.from, text.data(), length, sent);
  }
}

}  // namespace checktest
