#include "net/udp_client.h"

#include <algorithm>
#include <chrono>
#include <variant>

#include "net/resolve.h"
#include "net/socket_error.h"

namespace net {

namespace {

void check(int code) {
  if (code != 0) throw ESocketError(code);
}

}  // namespace

TIdUDPClient::TIdUDPClient(rtl::TComponent* owner) : rtl::TComponent(owner) {}

// socket_ is declared after socketLayer_, so the socket closes before the
// layer is released.
TIdUDPClient::~TIdUDPClient() = default;

bool TIdUDPClient::Active() const noexcept { return socket_.isOpen(); }

void TIdUDPClient::setActive(bool active) {
  if (!active) {
    socket_.close();
    sent_ = false;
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
  const Ipv4Endpoint to{address, static_cast<std::uint16_t>(Port)};
  std::size_t sent = 0;
  const int code = socket_.sendTo(to, text.data(), text.size(), sent);
  if (code == kWsaEmsgsize) throw EPackageSizeTooBig();
  check(code);
  peer_ = to;
  sent_ = true;
  if (sent != text.size()) throw ENotAllBytesSent();
}

std::string TIdUDPClient::receiveString(int timeoutMs) {
  setActive(true);
  // A time-out of 0 or less takes only what is queued already.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::string buffer(static_cast<std::size_t>(std::max(BufferSize, 0)), '\0');
  for (;;) {
    bool readable = false;
    check(socket_.waitReadable(deadline, readable));
    if (!readable) return {};
    std::size_t size = 0;
    Endpoint from{};
    const int code = socket_.receiveFrom(buffer.data(), buffer.size(), size, from);
    // Only the endpoint of the last send can answer; before any send nothing
    // counts as a reply and the wait runs to its time-out.
    const bool fromPeer = sent_ && from == Endpoint{peer_};
    // kWsaEwouldblock: an ICMP report woke the wait, one about another
    // destination or one other than a refusal (host unreachable and the
    // like: the probe may still be answered). A stranger's datagram, too
    // long or not, is dropped as well.
    if (code != kWsaEwouldblock && (fromPeer || code != kWsaEmsgsize)) {
      check(code);
      if (fromPeer) {
        buffer.resize(size);
        return buffer;
      }
    }
    // Wait on, though never past the deadline while strangers keep sending.
    if (std::chrono::steady_clock::now() >= deadline) return {};
  }
}

Ipv4Endpoint TIdUDPClient::localEndpoint() const {
  // The client's socket is IPv4.
  Endpoint local{};
  if (socket_.isOpen()) check(socket_.localEndpoint(local));
  return std::get<Ipv4Endpoint>(local);
}

}  // namespace net
