#pragma once
// What --sip's exchanges need of the platform: a TCP connection within a
// deadline, TLS over it with what the handshake showed of the certificate,
// and bytes sent and received on it; and the lookups of one stage at once.
// The requests, the responses' framing, the retransmissions and the
// deadlines are the same on every system (sip_run.cpp, sip_dns.cpp); the
// sockets, the TLS library and the resolver are each system's own.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check/sip/sip_dns.h"
#include "check/sip/sip_result.h"
#include "net/sockaddr.h"

namespace check {

using SipClock = std::chrono::steady_clock;

// One connection, TLS or plain TCP.
class SipStream {
 public:
  enum class Io { kDone, kTimeout, kClosed, kReset };
  virtual ~SipStream() = default;
  // All of bytes, or why not within the deadline.
  virtual Io send(std::string_view bytes, SipClock::time_point deadline) = 0;
  // What came next, appended to buffer (kDone), or why nothing did.
  virtual Io receive(std::string& buffer, SipClock::time_point deadline) = 0;
};

// The run's connections: the CAs it trusts and the name TLS asks for.
class SipConnector {
 public:
  virtual ~SipConnector() = default;
  // "" when TLS can be tried; else why not (the CAs could not be loaded).
  virtual const std::string& tlsFailure() const = 0;
  // A connection to the exchange's address and port (the handshake too when
  // tls), and exchange.local and exchange.tls set; nullptr when it failed,
  // with the exchange's ending and detail saying how.
  virtual std::unique_ptr<SipStream> connect(SipExchange& exchange, bool tls,
                                             SipClock::time_point deadline) = 0;
};

// How a connect ended, by its Winsock number (kWsaEtimedout: nothing by the
// deadline), words the system's text for it, local the socket's own
// address: the exchange's ending and local endpoint. False when there is
// no connection to go on with.
bool noteConnect(SipExchange& exchange, int error, const std::string& words,
                 const sockaddr_storage& local);

// caFile "": the system's trusted CAs. name: the SNI ("" for an address).
std::unique_ptr<SipConnector> makeSipConnector(const std::string& caFile, const std::string& name);

// The queries of one stage, all in flight until run()'s deadline; each
// writes its answer where it was told (a query left unanswered leaves it
// as it was, or for addresses says so in errors).
class SipLookups {
 public:
  virtual ~SipLookups() = default;
  // "" when the resolver started; else its words.
  virtual const std::string& failure() const = 0;
  virtual void naptr(const std::string& name, std::vector<NaptrRecord>& into) = 0;
  virtual void srv(const std::string& name, std::vector<SrvRecord>& into) = 0;
  virtual void addresses(const std::string& host, SipResolution& into) = 0;
  virtual void run(SipClock::time_point deadline) = 0;
};

std::unique_ptr<SipLookups> makeSipLookups();

}  // namespace check
