#pragma once
// The window's UDP client: settings and the two operations the probe uses.

#include <optional>
#include <string>
#include <vector>

#include "net/socket.h"
#include "probe/ip_address.h"
#include "rtl/component.h"

namespace net {

class TIdUDPClient : public rtl::TComponent {
 public:
  // Starts the socket layer (SocketLayer); opens no socket.
  explicit TIdUDPClient(rtl::TComponent* owner);
  ~TIdUDPClient() override;

  // Settings, read afresh by every operation.
  std::string Host;
  int Port = 0;
  int ReceiveTimeout = -2;  // stored only; receiveString takes its own time-out
  int BufferSize = 8192;
  bool BroadcastEnabled = false;

  bool Active() const noexcept;
  // true: opens the socket (if not open) and sets SO_BROADCAST from
  // BroadcastEnabled. false: closes it.
  void setActive(bool active);

  // Resolves Host (every call) and sends text as one datagram to Host:Port.
  void send(const std::string& text);

  // Waits up to timeoutMs for one datagram from the endpoint of the last send
  // and returns its bytes; "" on time-out. Datagrams from other senders are
  // discarded without ending the wait.
  std::string receiveString(int timeoutMs);

  // The socket's local endpoint; for diagnostics and tests.
  probe::Endpoint localEndpoint() const;

 private:
  SocketLayer socketLayer_;
  UdpSocket socket_;
  std::optional<probe::Endpoint> peer_;  // of the last send, since the socket opened
  // Made once and kept: BufferSize bytes, allocated anew only when it changes.
  std::vector<char> buffer_;
};

}  // namespace net
