#include "net/udp_client.h"

#include <algorithm>
#include <chrono>

#include "net/resolve.h"
#include "net/socket_error.h"
#include "net/wait_reply.h"

namespace net {

TIdUDPClient::TIdUDPClient(rtl::TComponent* owner) : rtl::TComponent(owner) {}

// socket_ is declared after socketLayer_, so the socket closes before the
// layer is released.
TIdUDPClient::~TIdUDPClient() = default;

bool TIdUDPClient::Active() const noexcept { return socket_.isOpen(); }

void TIdUDPClient::setActive(bool active) {
  if (!active) {
    socket_.close();
    peer_.reset();
    return;
  }
  if (socket_.isOpen()) return;
  if (!socket_.open()) throw ECannotAllocateSocket();
  // Set once, at creation: when it fails the socket stays open without it.
  check(socket_.setBroadcast(BroadcastEnabled));
}

// Both operations open the socket on first use, as setActive(true) does.
void TIdUDPClient::send(const std::string& text) {
  setActive(true);
  const std::uint32_t address = resolveHost(Host);
  if (Port < 0 || Port > 0xFFFF) throw ESocketError(kWsaEinval);
  const probe::Endpoint to = probe::Endpoint::ipv4(address, static_cast<std::uint16_t>(Port));
  std::size_t sent = 0;
  const int code = socket_.sendTo(to, text.data(), text.size(), sent);
  if (code == kWsaEmsgsize) throw EPackageSizeTooBig();
  check(code);
  peer_ = to;
  if (sent != text.size()) throw ENotAllBytesSent();
}

std::string TIdUDPClient::receiveString(int timeoutMs) {
  setActive(true);
  // A time-out of 0 or less takes only what is queued already.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  buffer_.resize(static_cast<std::size_t>(std::max(BufferSize, 0)));
  // Only the endpoint of the last send can answer. Reports other than a
  // refusal (host unreachable and the like) leave the wait running: the
  // probe may still be answered.
  const Reply reply = waitForReply(socket_, peer_, buffer_.data(), buffer_.size(), deadline,
                                   ReportsThatEnd::kRefusalOnly);
  switch (reply.kind) {
    case Reply::Kind::kDatagram:
      if (reply.truncated) throw ESocketError(kWsaEmsgsize);
      return std::string(buffer_.data(), reply.size);
    case Reply::Kind::kRefused:
      throw ESocketError(kWsaEconnreset);
    case Reply::Kind::kError:
      throw ESocketError(reply.error);
    case Reply::Kind::kTimeout:
    case Reply::Kind::kUnreachable:
      break;
  }
  return {};
}

probe::Endpoint TIdUDPClient::localEndpoint() const {
  // The client's socket is IPv4.
  probe::Endpoint local = probe::Endpoint::ipv4(0, 0);
  if (socket_.isOpen()) check(socket_.localEndpoint(local));
  return local;
}

}  // namespace net
