#pragma once
// ICMP error messages made by hand and sent on loopback from a raw socket,
// as a router on the way would send them about a UDP datagram. Taking a raw
// socket needs root (CAP_NET_RAW); without it the tests skip, saying so.

#include <cstdint>
#include <string>

#include "probe/ip_address.h"

namespace testsupport {

struct IcmpMessage {
  std::uint8_t type = 3;  // destination unreachable
  std::uint8_t code = 1;  // host unreachable
  std::uint16_t mtu = 0;  // the next hop's MTU, for "fragmentation needed"
};

inline constexpr IcmpMessage kHostUnreachable{3, 1};
inline constexpr IcmpMessage kNetUnreachable{3, 0};
inline constexpr IcmpMessage kProhibited{3, 13};  // communication administratively prohibited
inline constexpr IcmpMessage kPortUnreachable{3, 3};
inline constexpr IcmpMessage kFragmentationNeeded{3, 4, 1200};
inline constexpr IcmpMessage kTimeExceeded{11, 0};

class IcmpForger {
 public:
  IcmpForger();
  ~IcmpForger();
  IcmpForger(const IcmpForger&) = delete;
  IcmpForger& operator=(const IcmpForger&) = delete;

  // "" when the raw socket is open; otherwise why not, for the skip.
  const std::string& unavailable() const noexcept { return unavailable_; }

  // Sends `message` from `router` about a UDP datagram that went from `from`
  // to `to`, addressed to `from`'s host, where the kernel hands it to the
  // socket that sent the datagram. Throws std::runtime_error when the send
  // fails.
  void send(const IcmpMessage& message, std::uint32_t router, const probe::Endpoint& from,
            const probe::Endpoint& to) const;

 private:
  int socket_ = -1;
  std::string unavailable_;
};

}  // namespace testsupport
