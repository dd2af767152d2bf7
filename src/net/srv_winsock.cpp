// In this order: windows.h after winsock2.h, and windns.h needs its types.
#include <winsock2.h>
//
#include <windows.h>
//
#include <windns.h>

#include "net/srv.h"

namespace net {

std::vector<SrvRecord> lookupSrv(const std::string& name) {
  std::vector<SrvRecord> records;
  PDNS_RECORDA first = nullptr;
  // A non-zero result means failure, and the empty list is returned. On success the caller owns
  // the linked list, which DnsRecordListFree releases below.
  if (DnsQuery_A(name.c_str(), DNS_TYPE_SRV, DNS_QUERY_STANDARD, nullptr,
                 reinterpret_cast<PDNS_RECORD*>(&first), nullptr) != 0) {
    return records;
  }
  for (PDNS_RECORDA record = first; record; record = record->pNext) {
    // The list may also hold other types and other sections. Only SRV records from the answer
    // section are kept.
    if (record->wType != DNS_TYPE_SRV || record->Flags.S.Section != DnsSectionAnswer) continue;
    const DNS_SRV_DATAA& srv = record->Data.SRV;
    // A null or empty target becomes ".", the same as on POSIX.
    records.push_back({srv.wPriority, srv.wWeight, srv.wPort,
                       srv.pNameTarget && *srv.pNameTarget ? srv.pNameTarget : "."});
  }
  DnsRecordListFree(reinterpret_cast<PDNS_RECORD>(first), DnsFreeRecordList);
  return records;
}

}  // namespace net
