#pragma once
// Requests in flight from several sockets at once: each is sent, and sent
// again at an interval, until its answer settles it or its time is up; one
// wait over every socket hands back what arrives. The NAT and size tests run
// all their requests so, in parallel, with short time-outs and resends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/socket.h"
#include "probe/ip_address.h"

namespace check {

class RequestFlight {
 public:
  using Clock = std::chrono::steady_clock;

  // What arrived on one of the sockets: a datagram (from whom), or an ICMP
  // report about the last destination the socket sent to.
  struct Arrival {
    std::size_t socket = 0;
    std::optional<probe::Endpoint> from;  // a datagram's sender
    std::string bytes;                    // a datagram's bytes
    std::optional<net::IcmpReport> report;
  };

  // Each request waits up to timeoutS after it was first sent and is sent
  // `tries` times in that time, evenly spaced. Needs a SocketLayer.
  RequestFlight(double timeoutS, int tries);
  // STUN's retransmission (RFC 8489, section 6.2.1): sent again after
  // firstIntervalS, then after twice the interval before, within timeoutS.
  static RequestFlight doubling(double timeoutS, double firstIntervalS);
  ~RequestFlight();
  RequestFlight(const RequestFlight&) = delete;
  RequestFlight& operator=(const RequestFlight&) = delete;

  // A socket of the family bound to a port the system picks; its index.
  // Throws ECannotAllocateSocket or ESocketError.
  std::size_t openSocket(probe::Family family,
                         std::optional<net::Fragmenting> fragmenting = std::nullopt);
  std::uint16_t localPort(std::size_t socket) const;

  // Sends the datagram now; it goes again until settle(request) or its tries
  // (the flight's, or fewer) are spent. Its index. Throws ESocketError when
  // the system does not send it (the datagram never left).
  std::size_t send(std::size_t socket, const probe::Endpoint& to, std::string datagram,
                   std::optional<int> tries = std::nullopt);
  void settle(std::size_t request);
  // The request waits no longer than until `at`, if that is sooner than its
  // time-out.
  void closeAt(std::size_t request, Clock::time_point at);
  // When it was first sent.
  Clock::time_point firstSent(std::size_t request) const;
  bool settled(std::size_t request) const;
  std::size_t socketOf(std::size_t request) const;

  // The next arrival, sending again what is due while it waits; nullopt once
  // every request is settled or out of time. Throws ESocketError when a
  // socket fails.
  std::optional<Arrival> next();

 private:
  struct Request {
    std::size_t socket = 0;
    probe::Endpoint to;
    std::string datagram;
    Clock::time_point first;
    Clock::time_point last;
    Clock::time_point closes = Clock::time_point::max();
    int tries = 0;
    int maxTries = 0;
    bool settled = false;
  };

  bool open(const Request& request, Clock::time_point now) const;
  void transmit(Request& request);
  void readQueued();

  RequestFlight(double timeoutS, int tries, std::optional<double> firstIntervalS);
  // When a request that has been sent `tries` times goes again.
  Clock::time_point resendAt(const Request& request) const;

  Clock::duration timeout_;
  int tries_;
  std::optional<Clock::duration> firstInterval_;  // doubling from it; else evenly spaced
  std::vector<std::unique_ptr<net::UdpSocket>> sockets_;
  std::vector<std::uint16_t> ports_;
  std::vector<Request> requests_;
  std::deque<Arrival> arrived_;
  std::vector<char> buffer_;
};

}  // namespace check
