#pragma once
// A provider's SIP servers in the lab's server namespace, started by the
// case and gone with it: kamailio answering OPTIONS on UDP and TCP 5060 and
// TLS 5061 on several addresses, each address's certificate from a lab CA
// made here (one of them for a wrong name, one expired, one from another
// CA), and dnsmasq serving NAPTR, SRV and A/AAAA for lab.example, which the
// client's namespace resolves through (/etc/netns/<client>/resolv.conf, as
// `ip netns exec` reads it).
//
//   sip1.lab.example  192.0.2.2, 2001:db8::2   sip2 192.0.2.6   sip3 192.0.2.7
//   lab.example: NAPTR -> _sips._tcp, _sip._tcp, _sip._udp -> sip1, sip2, sip3
//   failover.lab.example: SRV (UDP, TCP) dead (192.0.2.9, nothing listens), then sip1
//   notfound.lab.example, forbidden.lab.example: 192.0.2.2, answered 404 and 403
//   wrongname / expired / unknownca.lab.example: 192.0.2.3 / .4 / .5, their TLS
//     certificates for other.example, expired, from a CA nobody trusts

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lab.h"
#include "process.h"

namespace lab {

class SipServers {
 public:
  explicit SipServers(const Lab& lab);
  ~SipServers();
  SipServers(const SipServers&) = delete;
  SipServers& operator=(const SipServers&) = delete;

  // The lab CA's certificate, for --ca-file.
  std::string caFile() const { return (dir_ / "ca.pem").string(); }

 private:
  const Lab& lab_;
  std::filesystem::path dir_;
  std::filesystem::path resolver_;
  std::unique_ptr<Process> dns_;
  std::unique_ptr<Process> sip_;
};

}  // namespace lab
