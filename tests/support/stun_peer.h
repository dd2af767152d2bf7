#pragma once
// A scripted STUN server on loopback, for the check's STUN tests where no
// real one runs (under wine): Binding answers with XOR-MAPPED-ADDRESS, and
// with two addresses (127.0.0.1 and 127.0.0.2, two ports each) OTHER-ADDRESS
// and CHANGE-REQUEST's answers from the endpoint asked for, as RFC 5780
// has it. A lie, when asked for, replaces each answer of the primary
// endpoint.

#include <array>
#include <memory>
#include <optional>

#include "probe/ip_address.h"
#include "support/udp_peer.h"

namespace testsupport {

class StunPeer {
 public:
  enum class Lie {
    kNone,
    kWrongTransactionId,
    kWrongFingerprint,
    kFromOtherAddress,  // the answer leaves from the other address
    kIgnoresChange,     // CHANGE-REQUEST answered from the endpoint it reached
    kFirstRequestLost,  // the first request to each endpoint gets no answer
  };

  // With twoAddresses false, one endpoint on 127.0.0.1 and no OTHER-ADDRESS.
  explicit StunPeer(bool twoAddresses = true, Lie lie = Lie::kNone);
  ~StunPeer();
  StunPeer(const StunPeer&) = delete;
  StunPeer& operator=(const StunPeer&) = delete;

  probe::Endpoint primary() const;
  // The peer's endpoint of an address (0: 127.0.0.1) and port (0: the first).
  probe::Endpoint endpoint(int address, int port) const;

 private:
  std::optional<std::string> answer(int address, int port, const Datagram& datagram);

  bool twoAddresses_;
  Lie lie_;
  // [address][port]; only [0][0] with one address.
  std::array<std::array<std::unique_ptr<UdpPeer>, 2>, 2> peers_;
};

}  // namespace testsupport
