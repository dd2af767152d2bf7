#include "check/sip/sip_run.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <system_error>
#include <thread>

#include "check/run/probe_channel.h"
#include "check/sip/sip_dns.h"
#include "net/route.h"
#include "net/sockaddr.h"
#include "net/socket_error.h"
#include "probe/endpoint_text.h"
#include "probe/random_seed.h"

namespace check {

namespace {

using Clock = std::chrono::steady_clock;
using Ending = SipExchange::Ending;

Clock::time_point after(Clock::time_point start, double seconds) {
  return start +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
  std::size_t padTo = 0;
};

probe::SipOptionsRequest optionsFor(const SipExchange& exchange, const Request& request) {
  return {exchange.server.transport,      request.requestUri, request.toUri,
          probe::toText(*exchange.local), request.token,      request.padTo};
}

bool isFinal(const std::string& bytes) {
  const std::optional<probe::SipResponse> response = probe::parseSipResponse(bytes);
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
    if (const int code = net::sourceAddressFor(to, source); code != 0)
      throw net::ESocketError(code);
    exchange.local = probe::Endpoint{source, channel.localPort()};
    exchange.sent = probe::copiedHeadersOf(optionsFor(exchange, request));
    const std::string bytes = probe::formatSipOptions(optionsFor(exchange, request));
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = after(start, waitS);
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
        sentAt = now;
        resend = after(now, interval);
        interval = std::min(interval * 2, kSipT2S);
      }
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
      if (event.offender) exchange.detail = "reported by " + probe::toText(*event.offender);
      return;
    }
  } catch (const std::exception& failure) {
    exchange.ending = Ending::kNotSent;
    exchange.detail = failure.what();
  }
}

// A file descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Until the descriptor can be read (or written), or the deadline: false then.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left) + 1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

Ending endingOfConnect(int error) {
  switch (error) {
    case ECONNREFUSED:
      return Ending::kRefused;
    case EHOSTUNREACH:
    case ENETUNREACH:
      return Ending::kUnreachable;
    case EACCES:
    case EPERM:
      return Ending::kProhibited;
    case ETIMEDOUT:
      return Ending::kSilent;
    default:
      return Ending::kNotSent;
  }
}

// The TLS side of one connection; empty for plain TCP.
class Tls {
 public:
  Tls(gnutls_certificate_credentials_t credentials, const std::string& name, int fd) {
    gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
    gnutls_priority_set_direct(session_, "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2", nullptr);
    gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials);
    if (!name.empty()) gnutls_server_name_set(session_, GNUTLS_NAME_DNS, name.data(), name.size());
    gnutls_transport_set_int(session_, fd);
  }
  ~Tls() { gnutls_deinit(session_); }
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;

  gnutls_session_t session() const { return session_; }

  // The handshake and what it showed of the server's certificate.
  TlsSession handshake(int fd, Clock::time_point deadline) {
    TlsSession found;
    int result = 0;
    do {
      result = gnutls_handshake(session_);
      if (result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED) {
        const short events = gnutls_record_get_direction(session_) == 0 ? POLLIN : POLLOUT;
        if (!waitFor(fd, events, deadline)) {
          found.libraryError = "no handshake in time";
          return found;
        }
      }
    } while (result < 0 && gnutls_error_is_fatal(result) == 0);
    if (result < 0) {
      found.libraryError = gnutls_strerror(result);
      return found;
    }
    found.handshakeDone = true;
    found.version = gnutls_protocol_get_name(gnutls_protocol_get_version(session_));
    found.cipher = gnutls_cipher_get_name(gnutls_cipher_get(session_));
    unsigned status = 0;
    if (gnutls_certificate_verify_peers2(session_, &status) < 0) status = GNUTLS_CERT_INVALID;
    found.signerUnknown = (status & GNUTLS_CERT_SIGNER_NOT_FOUND) != 0;
    found.expired = (status & GNUTLS_CERT_EXPIRED) != 0;
    found.notYetValid = (status & GNUTLS_CERT_NOT_ACTIVATED) != 0;
    found.otherwiseInvalid = (status & ~(GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_EXPIRED |
                                         GNUTLS_CERT_NOT_ACTIVATED | GNUTLS_CERT_INVALID)) != 0 ||
                             (status == GNUTLS_CERT_INVALID);
    readLeaf(found);
    return found;
  }

 private:
  void readLeaf(TlsSession& found) const {
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session_, &count);
    gnutls_x509_crt_t leaf = nullptr;
    if (chain == nullptr || count == 0 || gnutls_x509_crt_init(&leaf) < 0) return;
    if (gnutls_x509_crt_import(leaf, &chain[0], GNUTLS_X509_FMT_DER) >= 0) {
      gnutls_datum_t dn{};
      if (gnutls_x509_crt_get_dn3(leaf, &dn, 0) >= 0) {
        found.subject.assign(reinterpret_cast<const char*>(dn.data), dn.size);
        gnutls_free(dn.data);
      }
      const std::time_t expiry = gnutls_x509_crt_get_expiration_time(leaf);
      std::tm utc{};
      char when[32];
      if (expiry != static_cast<std::time_t>(-1) && gmtime_r(&expiry, &utc) != nullptr &&
          std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc) > 0) {
        found.notAfter = when;
      }
      // A bounded number of names, each of a bounded length.
      for (unsigned i = 0; i < 64; ++i) {
        char name[256];
        std::size_t size = sizeof name;
        const int type = gnutls_x509_crt_get_subject_alt_name(leaf, i, name, &size, nullptr);
        if (type == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
        if (type == GNUTLS_SAN_DNSNAME) found.dnsNames.emplace_back(name, size);
        if (type == GNUTLS_SAN_URI) found.sipUris.emplace_back(name, size);
      }
      char cn[256];
      std::size_t size = sizeof cn;
      if (gnutls_x509_crt_get_dn_by_oid(leaf, GNUTLS_OID_X520_COMMON_NAME, 0, 0, cn, &size) >= 0) {
        found.commonName.assign(cn, size);
      }
    }
    gnutls_x509_crt_deinit(leaf);
  }

  gnutls_session_t session_ = nullptr;
};

enum class Io { kDone, kTimeout, kClosed, kReset };

Io sendAll(int fd, Tls* tls, const std::string& bytes, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent =
        tls != nullptr
            ? gnutls_record_send(tls->session(), bytes.data() + done, bytes.size() - done)
            : ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    const bool again = tls != nullptr ? (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED)
                                      : (errno == EAGAIN || errno == EINTR);
    if (!again) return Io::kReset;
    if (!waitFor(fd, POLLOUT, deadline)) return Io::kTimeout;
  }
  return Io::kDone;
}

// Reads until the buffer holds a final response (framed by its
// Content-Length, at most kMaxSipResponse bytes), the peer closes or
// resets, or the deadline.
Io readResponse(int fd, Tls* tls, std::string& message, Clock::time_point deadline) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const probe::SipFrame frame = probe::frameSipMessage(buffer);
    if (frame.state == probe::SipFrame::State::kComplete) {
      std::string first = buffer.substr(0, frame.size);
      buffer.erase(0, frame.size);
      if (isFinal(first)) {
        message = std::move(first);
        return Io::kDone;
      }
      continue;
    }
    if (frame.state != probe::SipFrame::State::kIncomplete) {
      message = buffer;  // not a message we read: the judgment says what it is
      return Io::kDone;
    }
    const ssize_t got = tls != nullptr ? gnutls_record_recv(tls->session(), chunk, sizeof chunk)
                                       : ::recv(fd, chunk, sizeof chunk, 0);
    if (got > 0) {
      buffer.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) return Io::kClosed;
    const bool again = tls != nullptr ? (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED)
                                      : (errno == EAGAIN || errno == EINTR);
    if (!again) return Io::kReset;
    if (!waitFor(fd, POLLIN, deadline)) return Io::kTimeout;
  }
}

Ending endingOf(Io io) {
  switch (io) {
    case Io::kDone:
      return Ending::kResponse;
    case Io::kTimeout:
      return Ending::kSilent;
    case Io::kClosed:
    case Io::kReset:
      break;
  }
  return Ending::kReset;
}

struct TlsSetup {
  gnutls_certificate_credentials_t credentials = nullptr;
  std::string failure;  // the CAs could not be loaded: the library's words
  std::string name;     // the SIP domain: SNI, and what the certificate must name
};

// TCP or TLS: connect, (the handshake,) send, read one response.
void exchangeStream(SipExchange& exchange, const Request& request, double waitS,
                    const TlsSetup* tlsSetup) {
  const Clock::time_point deadline = after(Clock::now(), waitS);
  const bool v4 = exchange.address->isIpv4();
  const Fd fd(::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    exchange.ending = Ending::kNotSent;
    exchange.detail = std::generic_category().message(errno);
    return;
  }
  sockaddr_storage to{};
  const int toSize = net::toSockaddr(probe::Endpoint{*exchange.address, exchange.server.port},
                                     v4 ? probe::Family::kIpv4 : probe::Family::kIpv6, to);
  int error = 0;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), static_cast<socklen_t>(toSize)) !=
      0) {
    error = errno;
    if (error == EINPROGRESS) {
      error = ETIMEDOUT;
      if (waitFor(fd.get(), POLLOUT, deadline)) {
        socklen_t size = sizeof error;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
      }
    }
  }
  if (error != 0) {
    exchange.ending = endingOfConnect(error);
    exchange.detail =
        error == ETIMEDOUT ? "no answer to the connection" : std::generic_category().message(error);
    return;
  }
  sockaddr_storage local{};
  socklen_t localSize = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &localSize) != 0) local = {};
  exchange.local = net::fromSockaddr(local);
  if (!exchange.local) {
    exchange.ending = Ending::kNotSent;
    exchange.detail = "no local address";
    return;
  }
  std::unique_ptr<Tls> tls;
  if (tlsSetup != nullptr) {
    tls = std::make_unique<Tls>(tlsSetup->credentials, tlsSetup->name, fd.get());
    exchange.tls = tls->handshake(fd.get(), deadline);
    if (!exchange.tls->handshakeDone) {
      exchange.ending = Ending::kTlsFailed;
      exchange.detail = exchange.tls->libraryError;
      return;
    }
  }
  exchange.sent = probe::copiedHeadersOf(optionsFor(exchange, request));
  const Clock::time_point start = Clock::now();
  Io io = sendAll(fd.get(), tls.get(), probe::formatSipOptions(optionsFor(exchange, request)),
                  deadline);
  exchange.sends = 1;
  if (io == Io::kDone) io = readResponse(fd.get(), tls.get(), exchange.response, deadline);
  exchange.ending = endingOf(io);
  if (io == Io::kDone) exchange.rttMs = msSince(start);
  if (io == Io::kClosed) exchange.detail = "closed by the server";
  if (io == Io::kReset) exchange.detail = "reset";
}

}  // namespace

bool sipAvailable() { return true; }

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
  if (measurement.dnsError.empty() &&
      std::all_of(measurement.exchanges.begin(), measurement.exchanges.end(),
                  [](const SipExchange& e) { return e.ending == Ending::kNoAddress; }) &&
      !measurement.exchanges.empty()) {
    measurement.dnsError = measurement.exchanges.front().detail;
  }

  TlsSetup tls;
  tls.name = target.address ? "" : target.host;
  gnutls_certificate_allocate_credentials(&tls.credentials);
  const int loaded = settings.caFile.empty()
                         ? gnutls_certificate_set_x509_system_trust(tls.credentials)
                         : gnutls_certificate_set_x509_trust_file(
                               tls.credentials, settings.caFile.c_str(), GNUTLS_X509_FMT_PEM);
  if (loaded <= 0) {
    tls.failure = loaded < 0 ? gnutls_strerror(loaded) : "no trusted certificate in it";
    tls.failure =
        (settings.caFile.empty() ? "the system's CAs: " : settings.caFile + ": ") + tls.failure;
  }

  std::mt19937_64 random(probe::randomSeed());
  const std::string requestUri = requestUriOf(target);
  const std::string toUri = "sip:dorodurur@" + requestUri.substr(requestUri.find(':') + 1);
  std::vector<Request> requests, large;
  for (std::size_t i = 0; i < measurement.exchanges.size(); ++i) {
    requests.push_back({requestUri, toUri, hexToken(random)});
    large.push_back({requestUri, toUri, hexToken(random), kLargeSipRequest});
  }
  std::vector<Ending> largeEndings(measurement.exchanges.size(), Ending::kNotSent);
  std::vector<SipExchange> largeExchanges = measurement.exchanges;
  {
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
              [&, i] { exchangeStream(exchange, requests[i], settings.waitS, nullptr); });
          flights.emplace_back([&, i] {
            exchangeStream(largeExchanges[i], large[i], settings.waitS, nullptr);
            largeEndings[i] = largeExchanges[i].ending;
          });
          break;
        case probe::SipTransport::kTls:
          if (!tls.failure.empty()) {
            exchange.ending = Ending::kNotSent;
            exchange.detail = tls.failure;
            break;
          }
          flights.emplace_back(
              [&, i] { exchangeStream(exchange, requests[i], settings.waitS, &tls); });
          break;
      }
    }
  }
  for (std::size_t i = 0; i < measurement.exchanges.size(); ++i) {
    if (measurement.exchanges[i].server.transport != probe::SipTransport::kTcp) continue;
    // The large one's response must be a final response too.
    Ending ending = largeEndings[i];
    if (ending == Ending::kResponse && !probe::parseSipResponse(largeExchanges[i].response)) {
      ending = Ending::kSilent;
    }
    measurement.exchanges[i].large = ending;
  }
  gnutls_certificate_free_credentials(tls.credentials);
  return measurement;
}

}  // namespace check
