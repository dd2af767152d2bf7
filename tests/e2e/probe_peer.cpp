#include "probe_peer.h"

namespace e2e {

ProbePeer::ProbePeer(std::uint16_t port) {
  listening_ = socket_.open() && socket_.bind({0x7F000001, port}) == 0;
}

std::optional<ProbePeer::Exchange> ProbePeer::answerOne(
    std::string (*reply)(const net::Ipv4Endpoint& sender), std::chrono::milliseconds patience) {
  bool readable = false;
  if (socket_.waitReadable(std::chrono::steady_clock::now() + patience, readable) != 0 ||
      !readable) {
    return std::nullopt;
  }
  // A 64 KiB buffer holds any datagram; it is shrunk to the received size below.
  std::string datagram(65536, '\0');
  std::size_t size = 0;
  net::Ipv4Endpoint sender;
  if (socket_.receiveFrom(datagram.data(), datagram.size(), size, sender) != 0) {
    return std::nullopt;
  }
  datagram.resize(size);
  const std::string answer = reply(sender);
  std::size_t sent = 0;
  socket_.sendTo(sender, answer.data(), answer.size(), sent);
  return Exchange{datagram, answer};
}

std::string observedAddressReply(const net::Ipv4Endpoint& sender) {
  return "OK " + net::toString(sender);
}

}  // namespace e2e
