#pragma once
// DnsQuery's answers as --sip takes them: the records of the answer
// section of the type asked, in the resolver's order. Apart from the
// lookups so that a test can hand them records it built.

// In this order: windows.h after winsock2.h, and windns.h needs its types.
#include <winsock2.h>
//
#include <windows.h>
//
#include <windns.h>

#include <vector>

#include "check/sip/sip_servers.h"
#include "probe/ip_address.h"

namespace check {

std::vector<NaptrRecord> naptrRecordsOf(const DNS_RECORDA* first);
std::vector<SrvRecord> srvRecordsOf(const DNS_RECORDA* first);
// A and AAAA records (a CNAME's target's too), each address once.
std::vector<probe::IpAddress> addressRecordsOf(const DNS_RECORDA* first);

}  // namespace check
