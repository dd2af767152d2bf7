#include "check/probe_channel.h"

#include "check/endpoints.h"
#include "net/socket_error.h"

namespace check {

namespace {

// Longer than any answer the server sends; a longer datagram still counts as
// an answer, cut to this size.
constexpr std::size_t kBufferSize = 8192;

void check(int code) {
  if (code != 0) throw net::ESocketError(code);
}

}  // namespace

ProbeChannel::ProbeChannel(net::Family family, std::uint16_t fromPort)
    : buffer_(kBufferSize, '\0') {
  if (!socket_.open(family)) throw net::ECannotAllocateSocket();
  // The family's wildcard address: 0.0.0.0 or ::.
  const net::IpAddress any =
      family == net::Family::kIpv6 ? net::IpAddress{net::Ipv6Address{}} : net::IpAddress{0u};
  check(socket_.bind(net::endpointOf(any, fromPort)));
  net::Endpoint local{};
  check(socket_.localEndpoint(local));
  localPort_ = net::portOf(local);
}

ChannelEvent::Kind ProbeChannel::send(const net::Endpoint& to, std::string_view bytes) {
  peer_ = to;
  std::size_t sent = 0;
  const int code = socket_.sendTo(to, bytes.data(), bytes.size(), sent);
  if (code == net::kWsaEnetunreach || code == net::kWsaEhostunreach) {
    return ChannelEvent::Kind::kUnreachable;
  }
  check(code);
  if (sent != bytes.size()) throw net::ENotAllBytesSent();
  return ChannelEvent::Kind::kDatagram;
}

ChannelEvent ProbeChannel::receive(Deadline deadline) {
  settled_ = false;
  ChannelEvent event;
  for (;;) {
    bool readable = false;
    check(socket_.waitReadable(deadline, readable));
    if (!readable) return event;
    std::size_t size = 0;
    net::Endpoint from{};
    const int code = socket_.receiveFrom(buffer_.data(), buffer_.size(), size, from);
    if (code == net::kWsaEconnreset) {
      event.kind = ChannelEvent::Kind::kRefused;
      return event;
    }
    if ((code == 0 || code == net::kWsaEmsgsize) && from == peer_) {
      settled_ = true;
      event.kind = ChannelEvent::Kind::kDatagram;
      event.bytes.assign(buffer_.data(), size);
      return event;
    }
    // A router's word that the server cannot be reached ends the wait: no
    // answer can come. Other reports (a TTL run out, a smaller path) do not.
    if (code == net::kWsaEwouldblock) {
      const net::IcmpReport report = socket_.takeIcmpReport();
      if (report.kind == net::IcmpReport::Kind::kHostUnreachable ||
          report.kind == net::IcmpReport::Kind::kNetUnreachable) {
        event.kind = ChannelEvent::Kind::kUnreachable;
        if (report.offender) event.offender = textOf(*report.offender);
        return event;
      }
    }
    // kWsaEwouldblock: a report about another destination woke the wait;
    // a stranger's datagram is dropped too.
    if (code != 0 && code != net::kWsaEmsgsize && code != net::kWsaEwouldblock) check(code);
    if (std::chrono::steady_clock::now() >= deadline) return event;
  }
}

void ProbeChannel::drain() {
  if (settled_) return;
  const Deadline past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  // Bounded: a socket that keeps failing must not hold the run here.
  for (int taken = 0; taken < 1000; ++taken) {
    bool readable = false;
    if (socket_.waitReadable(past, readable) != 0 || !readable) return;
    std::size_t size = 0;
    net::Endpoint from{};
    if (socket_.receiveFrom(buffer_.data(), buffer_.size(), size, from) == net::kWsaEwouldblock) {
      return;
    }
  }
}

}  // namespace check
