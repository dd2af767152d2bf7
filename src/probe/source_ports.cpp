#include "probe/source_ports.h"

#include <algorithm>
#include <array>

namespace probe {

namespace {

// The unprivileged ports of UDP services known to answer a short datagram
// with a longer one, or with several: from US-CERT/CISA alert TA14-017A,
// "UDP-Based Amplification Attacks" (its table of protocols and ports), and
// the vectors reported since in the Shadowserver Foundation's scans of
// reflecting services and NETSCOUT's threat reports. Revisit it when those
// lists grow. 5060 (SIP) is left out on purpose: the check sends from it to
// see a SIP helper at work. Three of these lie in Linux's ephemeral range
// (32768-60999), so a real client draws one about once in 9400 sockets; its
// next try, from another port, is answered.
constexpr std::array<std::uint16_t, 20> kReflectingPorts = {
    1194,   // OpenVPN
    1434,   // Microsoft SQL Server browser
    1900,   // SSDP
    3283,   // Apple Remote Management Service
    3389,   // Remote Desktop over UDP
    3702,   // WS-Discovery
    5351,   // NAT-PMP
    5353,   // multicast DNS
    5683,   // CoAP
    6881,   // BitTorrent DHT
    10001,  // Ubiquiti discovery
    10074,  // Mitel TP-240
    11211,  // memcached
    27015,  // Steam / Source server query
    27960,  // Quake III
    30718,  // Lantronix discovery
    32414,  // Plex media server discovery
    33848,  // Jenkins discovery
    37810,  // DVR DHCPDiscover
    47808,  // BACnet
};
static_assert(std::is_sorted(kReflectingPorts.begin(), kReflectingPorts.end()));

}  // namespace

// A client's socket always has an ephemeral port (1024 and up). A "probe" from
// a port below 1024 is a forged source aimed at a service there (echo, chargen,
// DNS, NTP, ...), whose answer to our reply could flood its victim or bounce
// back to us: two reflectors answering each other forever. The same holds for
// the unprivileged ports of reflecting services above.
bool isRefusedSourcePort(std::uint16_t port) {
  return port < 1024 || std::binary_search(kReflectingPorts.begin(), kReflectingPorts.end(), port);
}

}  // namespace probe
