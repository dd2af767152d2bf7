/*
 * Runs a small STUN server on one or two loopback addresses, with as many ports each, every socket
 * a UdpPeer that hands requests to answer. answer builds a Binding success naming the sender and
 * sends it from whichever socket the request's change attribute picks. The Lie setting spoils
 * chosen parts of this, some of them only on the primary socket.
 */
#include "support/stun_peer.h"

#include <memory>
#include <span>

#include "probe/stun_format.h"

namespace testsupport {

namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

StunPeer::StunPeer(bool twoAddresses, Lie lie) : twoAddresses_(twoAddresses), lie_(lie) {
  const int addresses = twoAddresses ? 2 : 1;
  for (int a = 0; a < addresses; ++a) {
    // The second address's ports are the first's, as RFC 5780's tests need.
    for (int p = 0; p < addresses; ++p) {
      // Sockets on the first address take any free port; the second address then binds the same
      // two ports.
      const std::uint16_t port = a == 0 ? 0 : peers_[0][p]->port();
      peers_[a][p] = std::make_unique<UdpPeer>(a == 0 ? kLoopback : kLoopback2, port);
    }
  }
  for (int a = 0; a < addresses; ++a) {
    for (int p = 0; p < addresses; ++p) {
      // A new lost flag is made for each socket, so under kFirstRequestLost each socket drops its
      // own first request.
      peers_[a][p]->serve({[this, a, p, lost = std::make_shared<bool>(false)](
                               const Datagram& datagram) -> std::optional<std::string> {
                             if (lie_ == Lie::kFirstRequestLost && !*lost) {
                               *lost = true;
                               return std::nullopt;
                             }
                             return answer(a, p, datagram);
                           },
                           std::chrono::milliseconds(0), 0});
    }
  }
}

StunPeer::~StunPeer() = default;

probe::Endpoint StunPeer::primary() const { return endpoint(0, 0); }

probe::Endpoint StunPeer::endpoint(int address, int port) const {
  return peers_.at(address).at(port)->endpoint();
}

std::optional<std::string> StunPeer::answer(int address, int port, const Datagram& datagram) {
  const probe::StunParse request = probe::parseStunMessage(bytesOf(datagram.text));
  if (!request.message || request.message->kind != probe::StunClass::kRequest) return std::nullopt;
  probe::StunTransactionId id = request.message->id;
  const bool primary = address == 0 && port == 0;
  if (primary && lie_ == Lie::kWrongTransactionId) id[0] ^= 1;
  const std::optional<probe::Endpoint> other =
      twoAddresses_ ? std::optional(endpoint(1 - address, 1 - port)) : std::nullopt;
  std::string reply = probe::formatStunBindingSuccess(id, datagram.from, other);
  // Flips the lowest bit of the reply's last byte.
  if (primary && lie_ == Lie::kWrongFingerprint) reply.back() ^= 1;
  int from = address;
  int fromPort = port;
  if (const std::optional<probe::StunChange> change = request.message->change;
      change && twoAddresses_ && lie_ != Lie::kIgnoresChange) {
    if (change->address) from = 1 - address;
    if (change->port) fromPort = 1 - port;
  }
  if (primary && lie_ == Lie::kFromOtherAddress && twoAddresses_) from = 1;
  // A returned reply leaves from the socket that received the request. A reply from any other
  // socket is sent directly, and nothing is returned.
  if (from == address && fromPort == port) return reply;
  peers_[from][fromPort]->sendTo(datagram.from, reply);
  return std::nullopt;
}

}  // namespace testsupport
