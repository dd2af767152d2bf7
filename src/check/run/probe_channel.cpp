/*
 * Wraps one UDP socket: the constructor binds it and learns its port, send sets the peer that
 * receive accepts answers from, and receive turns the wait into a ChannelEvent. drain and receive
 * share one buffer, so each event copies its bytes out.
 */
#include "check/run/probe_channel.h"

#include "net/socket_error.h"
#include "net/wait_reply.h"

namespace check {

namespace {

// Longer than any answer the server sends; a longer datagram still counts as
// an answer, cut to this size.
constexpr std::size_t kBufferSize = 8192;

}  // namespace

ProbeChannel::ProbeChannel(probe::Family family, std::uint16_t fromPort) : buffer_(kBufferSize) {
  if (!socket_.open(family)) throw net::ECannotAllocateSocket();
  // Binding and then reading the local endpoint gives localPort the real port even when fromPort
  // is 0 and the system picks one.
  net::check(socket_.bind({probe::IpAddress::any(family), fromPort}));
  probe::Endpoint local{};
  net::check(socket_.localEndpoint(local));
  localPort_ = local.port;
}

void ProbeChannel::send(const probe::Endpoint& to, std::string_view bytes) {
  // Set before sending, so the next receive takes answers only from this endpoint, even after a
  // send to a different one.
  peer_ = to;
  std::size_t sent = 0;
  net::check(socket_.sendTo(to, bytes.data(), bytes.size(), sent));
  if (sent != bytes.size()) throw net::ENotAllBytesSent();
}

ChannelEvent ProbeChannel::receive(Deadline deadline) {
  ChannelEvent event;
  const net::Reply reply = net::waitForReply(socket_, peer_, buffer_.data(), buffer_.size(),
                                             deadline, net::ReportsThatEnd::kUnreachableToo);
  switch (reply.kind) {
    case net::Reply::Kind::kDatagram:
      event.kind = ChannelEvent::Kind::kDatagram;
      event.bytes.assign(buffer_.data(), reply.size);
      break;
    case net::Reply::Kind::kTimeout:
      // kind keeps its default, kTimeout, and bytes and offender stay empty.
      break;
    case net::Reply::Kind::kRefused:
      event.kind = ChannelEvent::Kind::kRefused;
      event.offender = reply.report.offender;
      break;
    case net::Reply::Kind::kUnreachable:
      // A router's word that the server cannot be reached ends the wait: no
      // answer can come.
      event.kind = reply.report.kind == net::IcmpReport::Kind::kProhibited
                       ? ChannelEvent::Kind::kProhibited
                       : ChannelEvent::Kind::kUnreachable;
      event.offender = reply.report.offender;
      break;
    case net::Reply::Kind::kError:
      throw net::ESocketError(reply.error);
  }
  return event;
}

void ProbeChannel::drain() {
  // A deadline a second in the past, so no wait is asked to last: drain stops at the first check
  // that finds nothing readable.
  const Deadline past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  // Bounded: a socket that keeps failing must not hold the run here.
  for (int taken = 0; taken < 1000; ++taken) {
    bool readable = false;
    if (socket_.waitReadable(past, readable) != 0 || !readable) return;
    const net::Receipt receipt = socket_.receive(buffer_.data(), buffer_.size());
    // Any receipt but kNothing, a failed read included, is dropped and the loop goes on, for at
    // most 1000 reads.
    if (receipt.kind == net::Receipt::Kind::kNothing) return;
  }
}

void ProbeChannel::waitForAny(std::span<ProbeChannel* const> channels, Deadline deadline) {
  std::vector<net::UdpSocket*> sockets;
  sockets.reserve(channels.size());
  for (ProbeChannel* channel : channels) sockets.push_back(&channel->socket_);
  bool readable = false;
  // Only waits; which socket became readable is not passed back, so callers read their channels
  // afterwards.
  net::check(net::waitAnyReadable(sockets, deadline, readable));
}

}  // namespace check
