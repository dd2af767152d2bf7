/*
 * Runs requests over sockets it owns, each named by its index: send transmits a request at once
 * and stores it, and next resends what is due, waits on every socket until the soonest resend,
 * time-out or close, and queues what each socket has read. sockets_ and ports_ grow together, so
 * one index names both a socket and its port. A request counts only while it is unsettled and
 * before both its time-out from the first send and its closeAt time.
 */
#include "check/run/request_flight.h"

#include <algorithm>

#include "check/run/seconds.h"
#include "net/socket_error.h"

namespace check {

namespace {

// Longer than any answer the tests ask for; a longer datagram is cut.
constexpr std::size_t kBufferSize = 8192;
// Reads from one socket before the others get their turn, so that a flood
// on one cannot hold the wait.
constexpr int kReadsPerSocket = 64;

}  // namespace

RequestFlight::RequestFlight(double timeoutS, int tries)
    : RequestFlight(timeoutS, tries, std::nullopt) {}

RequestFlight::RequestFlight(double timeoutS, int tries, std::optional<double> firstIntervalS)
    : timeout_(std::chrono::duration_cast<Clock::duration>(toDuration(timeoutS))),
      tries_(std::max(tries, 1)),
      buffer_(kBufferSize) {
  if (firstIntervalS) {
    firstInterval_ = std::chrono::duration_cast<Clock::duration>(toDuration(*firstIntervalS));
  }
}

RequestFlight RequestFlight::doubling(double timeoutS, double firstIntervalS) {
  // RFC 8489's Rc: seven sends at most, whatever the time allows.
  constexpr int kMaxSends = 7;
  return RequestFlight(timeoutS, kMaxSends, firstIntervalS);
}

RequestFlight::Clock::time_point RequestFlight::resendAt(const Request& request) const {
  // Tries spent: max means no resend, so next's wait falls to the time-out or close instead.
  if (request.tries >= request.maxTries) return Clock::time_point::max();
  // Evenly spaced: with a 3 s time-out and 3 tries, sends go at 0, 1 and 2 s after the first.
  if (!firstInterval_) return request.last + timeout_ / tries_;
  // Doubling: with 0.5 s, resends follow 0.5 s, 1 s and 2 s after each send before; tries is at
  // least 1 here because send transmits first.
  return request.last + *firstInterval_ * (1 << (request.tries - 1));
}

RequestFlight::~RequestFlight() = default;

std::size_t RequestFlight::openSocket(probe::Family family,
                                      std::optional<net::Fragmenting> fragmenting) {
  auto socket = std::make_unique<net::UdpSocket>();
  if (!socket->open(family)) throw net::ECannotAllocateSocket();
  if (fragmenting) net::check(socket->setFragmenting(*fragmenting));
  net::check(socket->bind({probe::IpAddress::any(family), 0}));
  probe::Endpoint local{};
  net::check(socket->localEndpoint(local));
  sockets_.push_back(std::move(socket));
  ports_.push_back(local.port);
  return sockets_.size() - 1;
}

std::uint16_t RequestFlight::localPort(std::size_t socket) const { return ports_.at(socket); }

std::size_t RequestFlight::send(std::size_t socket, const probe::Endpoint& to, std::string datagram,
                                std::optional<int> tries) {
  Request request;
  // Never more tries than the flight's: asking 10 of a flight of 3 gives 3, and 0 gives 1.
  request.maxTries = std::clamp(tries.value_or(tries_), 1, tries_);
  request.socket = socket;
  request.to = to;
  request.datagram = std::move(datagram);
  transmit(request);
  // transmit has just stamped last, so the first send's time is the start of the time-out.
  request.first = request.last;
  requests_.push_back(std::move(request));
  return requests_.size() - 1;
}

void RequestFlight::settle(std::size_t request) { requests_.at(request).settled = true; }

void RequestFlight::closeAt(std::size_t request, Clock::time_point at) {
  Request& closing = requests_.at(request);
  closing.closes = std::min(closing.closes, at);
}

RequestFlight::Clock::time_point RequestFlight::firstSent(std::size_t request) const {
  return requests_.at(request).first;
}

bool RequestFlight::settled(std::size_t request) const { return requests_.at(request).settled; }

std::size_t RequestFlight::socketOf(std::size_t request) const {
  return requests_.at(request).socket;
}

bool RequestFlight::open(const Request& request, Clock::time_point now) const {
  // Open until the earlier of the time-out after the first send and any closeAt time.
  return !request.settled && now < std::min(request.first + timeout_, request.closes);
}

void RequestFlight::transmit(Request& request) {
  std::size_t sent = 0;
  net::check(sockets_.at(request.socket)
                 ->sendTo(request.to, request.datagram.data(), request.datagram.size(), sent));
  if (sent != request.datagram.size()) throw net::ENotAllBytesSent();
  request.last = Clock::now();
  ++request.tries;
}

void RequestFlight::readQueued() {
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    for (int read = 0; read < kReadsPerSocket; ++read) {
      const net::Receipt receipt = sockets_[i]->receive(buffer_.data(), buffer_.size());
      if (receipt.kind == net::Receipt::Kind::kNothing) break;
      if (receipt.kind == net::Receipt::Kind::kError) throw net::ESocketError(receipt.error);
      Arrival arrival;
      arrival.socket = i;
      if (receipt.kind == net::Receipt::Kind::kDatagram) {
        arrival.from = receipt.from;
        arrival.bytes.assign(buffer_.data(), receipt.size);
      } else {
        // Any receipt that is not a datagram is kept as the socket's ICMP report.
        arrival.report = receipt.report;
      }
      arrived_.push_back(std::move(arrival));
    }
  }
}

std::optional<RequestFlight::Arrival> RequestFlight::next() {
  for (;;) {
    if (!arrived_.empty()) {
      Arrival arrival = std::move(arrived_.front());
      arrived_.pop_front();
      return arrival;
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point until = Clock::time_point::max();
    for (Request& request : requests_) {
      if (!open(request, now)) continue;
      // Resends happen only inside next, so requests go again only while a caller keeps calling
      // it.
      if (now >= resendAt(request)) transmit(request);
      until = std::min({until, resendAt(request), request.first + timeout_, request.closes});
    }
    // No open request is left, so next ends without waiting.
    if (until == Clock::time_point::max()) return std::nullopt;
    std::vector<net::UdpSocket*> waiting;
    waiting.reserve(sockets_.size());
    for (const auto& socket : sockets_) waiting.push_back(socket.get());
    bool readable = false;
    net::check(net::waitAnyReadable(waiting, until, readable));
    // A wait that ran out reads nothing; the loop then works out again which requests are still
    // open.
    if (readable) readQueued();
  }
}

}  // namespace check
