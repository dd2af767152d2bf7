/*
 * A scripted UDP peer bound on loopback for the socket tests: the constructor opens, binds and
 * records the endpoint actually bound, and receive and sendTo use that one socket. Every failing
 * socket call becomes a std::runtime_error, which fails the calling test.
 */
#include "udp_peer.h"

#include <chrono>
#include <stdexcept>

#include "net/socket_error.h"

namespace nettest {

namespace {

void check(int code, const char* what) {
  if (code != 0)
    throw std::runtime_error(std::string("peer: ") + what + " failed, code " +
                             std::to_string(code));
}

}  // namespace

UdpPeer::UdpPeer(std::uint32_t address, std::uint16_t port) {
  if (!socket_.open()) throw std::runtime_error("peer: no socket");
  check(socket_.bind({address, port}), "bind");
  check(socket_.localEndpoint(endpoint_), "local endpoint");
}

Datagram UdpPeer::receive() {
  // Set once, before the loop: retries after a would-block share this one second instead of
  // restarting it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // 65536 bytes holds any UDP payload, so no datagram is cut short.
  std::string buffer(65536, '\0');
  for (;;) {
    bool readable = false;
    check(socket_.waitReadable(deadline, readable), "wait");
    if (!readable) throw std::runtime_error("peer: no datagram within a second");
    Datagram datagram;
    std::size_t size = 0;
    const int code = socket_.receiveFrom(buffer.data(), buffer.size(), size, datagram.from);
    // Readable yet nothing to take: wait again, against the same deadline.
    if (code == net::kWsaEwouldblock) continue;
    check(code, "receive");
    datagram.bytes = buffer.substr(0, size);
    return datagram;
  }
}

void UdpPeer::sendTo(const net::Ipv4Endpoint& to, const std::string& bytes) {
  std::size_t sent = 0;
  check(socket_.sendTo(to, bytes.data(), bytes.size(), sent), "send");
  if (sent != bytes.size()) throw std::runtime_error("peer: short send");
}

std::uint16_t closedPort() {
  // The peer is destroyed on return, freeing the port.
  const UdpPeer probe;
  return probe.endpoint().port;
}

std::string bytePattern(std::size_t size) {
  std::string bytes(size, '\0');
  // Index 257 gives byte 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 256);
  return bytes;
}

}  // namespace nettest
