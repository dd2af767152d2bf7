// --sip's exchanges as every system runs them: the requests, the UDP
// retransmissions, the responses' framing and the deadlines; the sockets
// and TLS under TCP are the system's (sip_stream.h).
#include "check/sip/sip_run.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "check/run/probe_channel.h"
#include "check/sip/sip_dns.h"
#include "check/sip/sip_stream.h"
#include "net/route.h"
#include "net/socket_error.h"
#include "probe/endpoint_text.h"
#include "probe/random_seed.h"

namespace check {

namespace {

using Clock = std::chrono::steady_clock;
using Ending = SipExchange::Ending;

// Converts fractional seconds to the clock's duration. For example, 0.5 adds 500 ms.
Clock::time_point after(Clock::time_point start, double seconds) {
  return start +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Builds 16 hex digits from one 64-bit draw, lowest nibble first. For example, a value ending in
// 0x1F gives a token starting "f1".
std::string hexToken(std::mt19937_64& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t value = random();
  std::string token(16, '0');
  for (char& c : token) {
    c = kHex[value & 0xF];
    value >>= 4;
  }
  return token;
}

// What the request needs besides our own address.
struct Request {
  std::string requestUri, toUri, token;
  // 0 for the ordinary request; kLargeSipRequest for the large one sent over TCP.
  std::size_t padTo = 0;
};

// Dereferences exchange.local, so it must be called only after the local endpoint is known: from
// the route in UDP, or from the connected socket in TCP.
probe::SipOptionsRequest optionsFor(const SipExchange& exchange, const Request& request) {
  return {exchange.server.transport,      request.requestUri, request.toUri,
          probe::toText(*exchange.local), request.token,      request.padTo};
}

bool isFinal(const std::string& bytes) {
  const std::optional<probe::SipResponse> response = probe::parseSipResponse(bytes);
  // Bytes that do not parse count as final. They end the wait and are judged foreign-reply. Only a
  // parsed 1xx makes the caller keep waiting.
  return !response || response->status >= 200;
}

// UDP: the request, resent after T1, 2 T1, ... (at most T2 apart) until a
// final response, an ICMP report, or the deadline.
void exchangeUdp(SipExchange& exchange, const Request& request, double waitS) {
  const probe::Endpoint to{*exchange.address, exchange.server.port};
  try {
    ProbeChannel channel(exchange.address->isIpv4() ? probe::Family::kIpv4 : probe::Family::kIpv6,
                         0);
    probe::IpAddress source;
    // The source address is the one the route to the server picks, paired with the channel's port.
    // This is the endpoint written into the Via. A failure throws and ends as not-sent.
    if (const int code = net::sourceAddressFor(to, source); code != 0)
      throw net::ESocketError(code);
    exchange.local = probe::Endpoint{source, channel.localPort()};
    exchange.sent = probe::copiedHeadersOf(optionsFor(exchange, request));
    const std::string bytes = probe::formatSipOptions(optionsFor(exchange, request));
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = after(start, waitS);
    // The sends fall at 0, 0.5, 1.5, 3.5, 7.5 and 11.5 s, since the interval doubles up to 4 s.
    // With the default 1 s wait, that is two sends.
    double interval = kSipT1S;
    Clock::time_point sentAt = start;
    Clock::time_point resend = start;
    while (true) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        exchange.ending = Ending::kSilent;
        return;
      }
      if (now >= resend) {
        channel.send(to, bytes);
        ++exchange.sends;
        // sentAt is the latest send, so the RTT is measured from the last retransmission, even
        // when the answer was to an earlier copy.
        sentAt = now;
        resend = after(now, interval);
        interval = std::min(interval * 2, kSipT2S);
      }
      // Waking at whichever comes first, the next resend or the deadline, keeps the
      // retransmissions on time.
      const ChannelEvent event = channel.receive(std::min(resend, deadline));
      switch (event.kind) {
        case ChannelEvent::Kind::kTimeout:
          continue;
        case ChannelEvent::Kind::kDatagram:
          if (!isFinal(event.bytes)) continue;  // a provisional response: wait for the final one
          exchange.response = event.bytes;
          exchange.rttMs = msSince(sentAt);
          exchange.ending = Ending::kResponse;
          return;
        case ChannelEvent::Kind::kRefused:
          // An ICMP report from the server itself, or one with no sender known, means refused. One
          // from any other address means a router rejected the packet.
          exchange.ending = !event.offender || *event.offender == *exchange.address
                                ? Ending::kRefused
                                : Ending::kRejected;
          break;
        case ChannelEvent::Kind::kUnreachable:
          exchange.ending = Ending::kUnreachable;
          break;
        case ChannelEvent::Kind::kProhibited:
          exchange.ending = Ending::kProhibited;
          break;
      }
      // Reached only by the ICMP cases, whose switch cases break rather than return.
      if (event.offender) exchange.detail = "reported by " + probe::toText(*event.offender);
      return;
    }
  } catch (const std::exception& failure) {
    // Any exception, such as the channel or the route failing, becomes not-sent with its words.
    exchange.ending = Ending::kNotSent;
    exchange.detail = failure.what();
  }
}

// Reads until the buffer holds a final response (framed by its
// Content-Length, at most kMaxSipResponse bytes), the peer closes or
// resets, or the deadline.
SipStream::Io readResponse(SipStream& stream, std::string& message, Clock::time_point deadline) {
  // The buffer is local, so bytes after the final response are dropped.
  std::string buffer;
  for (;;) {
    const probe::SipFrame frame = probe::frameSipMessage(buffer);
    if (frame.state == probe::SipFrame::State::kComplete) {
      std::string first = buffer.substr(0, frame.size);
      buffer.erase(0, frame.size);
      if (isFinal(first)) {
        message = std::move(first);
        return SipStream::Io::kDone;
      }
      // A complete provisional response is removed and framing continues on the rest without
      // reading again.
      continue;
    }
    // A frame that is neither complete nor incomplete is handed over raw as the message, and
    // parsing it in the judgment decides its verdict.
    if (frame.state != probe::SipFrame::State::kIncomplete) {
      message = buffer;  // not a message we read: the judgment says what it is
      return SipStream::Io::kDone;
    }
    const SipStream::Io io = stream.receive(buffer, deadline);
    if (io != SipStream::Io::kDone) return io;
  }
}

Ending endingOf(SipStream::Io io) {
  switch (io) {
    case SipStream::Io::kDone:
      return Ending::kResponse;
    case SipStream::Io::kTimeout:
      return Ending::kSilent;
    case SipStream::Io::kClosed:
    case SipStream::Io::kReset:
      // Closed and reset both become kReset. exchangeStream's detail then tells them apart.
      break;
  }
  return Ending::kReset;
}

// TCP or TLS: connect, (the handshake,) send, read one response.
void exchangeStream(SipExchange& exchange, const Request& request, double waitS,
                    SipConnector& connector, bool tls) {
  // One deadline covers the connection, the handshake, the send and the read together.
  const Clock::time_point deadline = after(Clock::now(), waitS);
  const std::unique_ptr<SipStream> stream = connector.connect(exchange, tls, deadline);
  // connect has already recorded the ending and detail on the exchange.
  if (!stream) return;
  exchange.sent = probe::copiedHeadersOf(optionsFor(exchange, request));
  const Clock::time_point start = Clock::now();
  SipStream::Io io = stream->send(probe::formatSipOptions(optionsFor(exchange, request)), deadline);
  exchange.sends = 1;
  if (io == SipStream::Io::kDone) io = readResponse(*stream, exchange.response, deadline);
  exchange.ending = endingOf(io);
  // The RTT runs from just before the send to the final response, so it leaves out the connection
  // and the handshake.
  if (io == SipStream::Io::kDone) exchange.rttMs = msSince(start);
  if (io == SipStream::Io::kClosed) exchange.detail = "closed by the server";
  if (io == SipStream::Io::kReset) exchange.detail = "reset";
}

}  // namespace

// Maps the errors net::wsaFromErrno gives to endings. It returns true only on success with a
// readable local address.
bool noteConnect(SipExchange& exchange, int error, const std::string& words,
                 const sockaddr_storage& local) {
  switch (error) {
    case 0:
      exchange.local = net::fromSockaddr(local);
      if (exchange.local) return true;
      exchange.ending = Ending::kNotSent;
      exchange.detail = "no local address";
      return false;
    case net::kWsaEconnrefused:
      exchange.ending = Ending::kRefused;
      break;
    case net::kWsaEhostunreach:
    case net::kWsaEnetunreach:
      exchange.ending = Ending::kUnreachable;
      break;
    case net::kWsaEacces:
      exchange.ending = Ending::kProhibited;
      break;
    // A timeout replaces the system's words with its own.
    case net::kWsaEtimedout:
      exchange.ending = Ending::kSilent;
      exchange.detail = "no answer to the connection";
      return false;
    // Any other error means the request never left this machine.
    default:
      exchange.ending = Ending::kNotSent;
  }
  exchange.detail = words;
  return false;
}

SipMeasurement runSip(const std::string& text, const SipTarget& target,
                      const SipSettings& settings) {
  SipMeasurement measurement;
  measurement.target = text;
  measurement.domain = target.host;
  const SipResolution resolution = resolveSip(target, settings.waitS);
  measurement.dnsError = resolution.failure;
  for (const SipServer& server : resolution.servers) {
    const auto found = resolution.addresses.find(server.host);
    const std::vector<probe::IpAddress> addresses =
        found == resolution.addresses.end() ? std::vector<probe::IpAddress>{}
                                            : addressesToTry(found->second, settings.family);
    for (const probe::IpAddress& address : addresses) {
      SipExchange exchange;
      exchange.server = server;
      exchange.address = address;
      measurement.exchanges.push_back(exchange);
    }
    // A server with no address to try gets one exchange of its own, so it still shows up in the
    // result. Its detail is the resolver's words if any, otherwise generic words.
    if (addresses.empty()) {
      SipExchange exchange;
      exchange.server = server;
      exchange.ending = Ending::kNoAddress;
      const auto error = resolution.errors.find(server.host);
      exchange.detail =
          error != resolution.errors.end() ? error->second : "no address of the family asked for";
      measurement.exchanges.push_back(exchange);
    }
  }
  // When the target's own lookups worked but no server had an address, the first server's reason
  // becomes the run's DNS error.
  if (measurement.dnsError.empty() &&
      std::all_of(measurement.exchanges.begin(), measurement.exchanges.end(),
                  [](const SipExchange& e) { return e.ending == Ending::kNoAddress; }) &&
      !measurement.exchanges.empty()) {
    measurement.dnsError = measurement.exchanges.front().detail;
  }

  // The SNI name is left empty when the target is an address literal.
  const std::unique_ptr<SipConnector> connector =
      makeSipConnector(settings.caFile, target.address ? "" : target.host);

  std::mt19937_64 random(probe::randomSeed());
  const std::string requestUri = requestUriOf(target);
  const std::string toUri = "sip:dorodurur@" + requestUri.substr(requestUri.find(':') + 1);
  std::vector<Request> requests, large;
  for (std::size_t i = 0; i < measurement.exchanges.size(); ++i) {
    // Separate tokens for the ordinary and the large request keep the two exchanges to the same
    // server apart.
    requests.push_back({requestUri, toUri, hexToken(random)});
    large.push_back({requestUri, toUri, hexToken(random), kLargeSipRequest});
  }
  std::vector<Ending> largeEndings(measurement.exchanges.size(), Ending::kNotSent);
  // The large requests write into copies, so the two TCP flights of one exchange never write the
  // same object.
  std::vector<SipExchange> largeExchanges = measurement.exchanges;
  {
    // The jthreads join when this block ends, so every exchange is finished before the loop below
    // reads them. Each thread writes only its own index. The lambdas hold references into the
    // vectors, so none of them may grow while flights run.
    std::vector<std::jthread> flights;
    for (std::size_t i = 0; i < measurement.exchanges.size(); ++i) {
      SipExchange& exchange = measurement.exchanges[i];
      if (exchange.ending == Ending::kNoAddress) continue;
      switch (exchange.server.transport) {
        case probe::SipTransport::kUdp:
          flights.emplace_back([&, i] { exchangeUdp(exchange, requests[i], settings.waitS); });
          break;
        case probe::SipTransport::kTcp:
          flights.emplace_back(
              [&, i] { exchangeStream(exchange, requests[i], settings.waitS, *connector, false); });
          flights.emplace_back([&, i] {
            exchangeStream(largeExchanges[i], large[i], settings.waitS, *connector, false);
            largeEndings[i] = largeExchanges[i].ending;
          });
          break;
        case probe::SipTransport::kTls:
          // When the CAs could not be loaded, no TLS exchange is attempted. Each TLS exchange ends
          // as not-sent with the loading error.
          if (!connector->tlsFailure().empty()) {
            exchange.ending = Ending::kNotSent;
            exchange.detail = connector->tlsFailure();
            break;
          }
          flights.emplace_back(
              [&, i] { exchangeStream(exchange, requests[i], settings.waitS, *connector, true); });
          break;
      }
    }
  }
  for (std::size_t i = 0; i < measurement.exchanges.size(); ++i) {
    if (measurement.exchanges[i].server.transport != probe::SipTransport::kTcp) continue;
    // The large one's response must be a final response too.
    Ending ending = largeEndings[i];
    // A large reply that does not parse is counted as silent, not as an answer.
    if (ending == Ending::kResponse && !probe::parseSipResponse(largeExchanges[i].response)) {
      ending = Ending::kSilent;
    }
    measurement.exchanges[i].large = ending;
  }
  return measurement;
}

}  // namespace check
