// --sip's connections on Linux: non-blocking sockets and poll, TLS with
// GnuTLS against the system's CAs or the file given.
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "check/sip/sip_stream.h"
#include "net/sockaddr.h"
#include "net/socket_error.h"

namespace check {

namespace {

using Ending = SipExchange::Ending;
using Io = SipStream::Io;

// A file descriptor closed when it goes.
class Fd {
 public:
  // A negative descriptor is not closed. The class cannot be copied, so each descriptor is closed
  // once.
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
bool waitFor(int fd, short events, SipClock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SipClock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    // The remaining time is truncated to whole milliseconds, and the extra 1 ms keeps poll from
    // waking just before the deadline. A remainder under 1 ms counts as expired.
    const int ready = ::poll(&entry, 1, static_cast<int>(left) + 1);
    if (ready > 0) return true;
    // An EINTR loops back and recomputes the remaining time. Other errors give up.
    if (ready < 0 && errno != EINTR) return false;
  }
}

// The TLS side of one connection; empty for plain TCP.
class Tls {
 public:
  Tls(gnutls_certificate_credentials_t credentials, const std::string& name, int fd) {
    gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
    // Only TLS 1.2 and 1.3 are offered.
    gnutls_priority_set_direct(session_, "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2", nullptr);
    gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials);
    // SNI is sent only when a name is given, so an address target sends none.
    if (!name.empty()) gnutls_server_name_set(session_, GNUTLS_NAME_DNS, name.data(), name.size());
    gnutls_transport_set_int(session_, fd);
  }
  ~Tls() { gnutls_deinit(session_); }
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;

  gnutls_session_t session() const { return session_; }

  // The handshake and what it showed of the server's certificate.
  TlsSession handshake(int fd, SipClock::time_point deadline) {
    TlsSession found;
    int result = 0;
    do {
      result = gnutls_handshake(session_);
      // In non-blocking mode the handshake is retried. The wait is for reading or writing, as the
      // library's last direction asks.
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
    // If verification itself fails, the status is taken as GNUTLS_CERT_INVALID alone, which then
    // counts as otherwiseInvalid.
    if (gnutls_certificate_verify_peers2(session_, &status) < 0) status = GNUTLS_CERT_INVALID;
    found.signerUnknown = (status & GNUTLS_CERT_SIGNER_NOT_FOUND) != 0;
    found.expired = (status & GNUTLS_CERT_EXPIRED) != 0;
    found.notYetValid = (status & GNUTLS_CERT_NOT_ACTIVATED) != 0;
    // Any status bit besides the three named reasons and the generic INVALID flag counts as
    // otherwise invalid. INVALID alone counts too. For example, INVALID|EXPIRED sets only expired.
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
    // Entry 0 of the peer's chain is the leaf. Without one, every name stays empty, and
    // certificateNames then fails.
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
        // A name that is too long for the buffer returns some other error. It is skipped and the
        // loop goes on to the next index.
        if (type == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
        if (type == GNUTLS_SAN_DNSNAME) found.dnsNames.emplace_back(name, size);
        // URIs of any scheme are kept here. certificateNames uses only those starting "sip:".
        if (type == GNUTLS_SAN_URI) found.sipUris.emplace_back(name, size);
      }
      char cn[256];
      std::size_t size = sizeof cn;
      // Only the first CN is read.
      if (gnutls_x509_crt_get_dn_by_oid(leaf, GNUTLS_OID_X520_COMMON_NAME, 0, 0, cn, &size) >= 0) {
        found.commonName.assign(cn, size);
      }
    }
    gnutls_x509_crt_deinit(leaf);
  }

  gnutls_session_t session_ = nullptr;
};

class GnutlsStream final : public SipStream {
 public:
  explicit GnutlsStream(int fd) : fd_(fd) {}
  // TLS from now on, after its handshake.
  void secure(std::unique_ptr<Tls> tls) { tls_ = std::move(tls); }

  // Loops over partial writes until every byte is out. MSG_NOSIGNAL turns a closed peer into an
  // error instead of a SIGPIPE.
  Io send(std::string_view bytes, SipClock::time_point deadline) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t sent =
          tls_ ? gnutls_record_send(tls_->session(), bytes.data() + done, bytes.size() - done)
               : ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent > 0) {
        done += static_cast<std::size_t>(sent);
        continue;
      }
      if (!again(sent)) return Io::kReset;
      if (!waitFor(fd_.get(), POLLOUT, deadline)) return Io::kTimeout;
    }
    return Io::kDone;
  }

  // Returns after the first chunk that arrives. The caller frames the buffer and calls again as
  // needed.
  Io receive(std::string& buffer, SipClock::time_point deadline) override {
    char chunk[4096];
    for (;;) {
      const ssize_t got = tls_ ? gnutls_record_recv(tls_->session(), chunk, sizeof chunk)
                               : ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (got > 0) {
        buffer.append(chunk, static_cast<std::size_t>(got));
        return Io::kDone;
      }
      if (got == 0) return Io::kClosed;
      if (!again(got)) return Io::kReset;
      if (!waitFor(fd_.get(), POLLIN, deadline)) return Io::kTimeout;
    }
  }

 private:
  // The TLS path reports retries through its return code, the plain path through errno.
  bool again(ssize_t result) const {
    return tls_ ? (result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED)
                : (errno == EAGAIN || errno == EINTR);
  }

  Fd fd_;
  // Declared after fd_, so gnutls_deinit runs before the descriptor closes.
  std::unique_ptr<Tls> tls_;  // gone before the descriptor
};

class GnutlsConnector final : public SipConnector {
 public:
  GnutlsConnector(const std::string& caFile, std::string name) : name_(std::move(name)) {
    gnutls_certificate_allocate_credentials(&credentials_);
    const int loaded = caFile.empty() ? gnutls_certificate_set_x509_system_trust(credentials_)
                                      : gnutls_certificate_set_x509_trust_file(
                                            credentials_, caFile.c_str(), GNUTLS_X509_FMT_PEM);
    if (loaded <= 0) {
      failure_ = loaded < 0 ? gnutls_strerror(loaded) : "no trusted certificate in it";
      failure_ = (caFile.empty() ? "the system's CAs: " : caFile + ": ") + failure_;
    }
  }
  ~GnutlsConnector() override { gnutls_certificate_free_credentials(credentials_); }
  GnutlsConnector(const GnutlsConnector&) = delete;
  GnutlsConnector& operator=(const GnutlsConnector&) = delete;

  const std::string& tlsFailure() const override { return failure_; }

  std::unique_ptr<SipStream> connect(SipExchange& exchange, bool tls,
                                     SipClock::time_point deadline) override {
    const bool v4 = exchange.address->isIpv4();
    const int fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      exchange.ending = Ending::kNotSent;
      exchange.detail = std::generic_category().message(errno);
      return nullptr;
    }
    // The stream owns the descriptor from here on, so each early return below closes the socket.
    auto stream = std::make_unique<GnutlsStream>(fd);
    sockaddr_storage to{};
    const int toSize = net::toSockaddr(probe::Endpoint{*exchange.address, exchange.server.port},
                                       v4 ? probe::Family::kIpv4 : probe::Family::kIpv6, to);
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), static_cast<socklen_t>(toSize)) !=
        0) {
      error = errno;
      if (error == EINPROGRESS) {
        // If the socket is not writable by the deadline, the error stays ETIMEDOUT, which
        // noteConnect reports as silent. Otherwise SO_ERROR holds the connection's outcome.
        error = ETIMEDOUT;
        if (waitFor(fd, POLLOUT, deadline)) {
          socklen_t size = sizeof error;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        }
      }
    }
    sockaddr_storage local{};
    socklen_t localSize = sizeof local;
    // A failed getsockname leaves local zeroed for noteConnect to judge.
    if (error == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0)
      local = {};
    if (!noteConnect(exchange, net::wsaFromErrno(error), std::generic_category().message(error),
                     local)) {
      return nullptr;
    }
    if (!tls) return stream;
    auto session = std::make_unique<Tls>(credentials_, name_, fd);
    // The session's findings are kept even when the handshake failed, so the result can show them.
    exchange.tls = session->handshake(fd, deadline);
    if (!exchange.tls->handshakeDone) {
      exchange.ending = Ending::kTlsFailed;
      exchange.detail = exchange.tls->libraryError;
      return nullptr;
    }
    // A certificate that fails verification does not stop the request here. The request still goes
    // out, and the judgment marks the exchange tls-failed afterwards.
    stream->secure(std::move(session));
    return stream;
  }

 private:
  gnutls_certificate_credentials_t credentials_ = nullptr;
  std::string failure_;  // the CAs could not be loaded: the library's words
  std::string name_;     // the SIP domain: SNI
};

}  // namespace

std::unique_ptr<SipConnector> makeSipConnector(const std::string& caFile, const std::string& name) {
  return std::make_unique<GnutlsConnector>(caFile, name);
}

}  // namespace check
