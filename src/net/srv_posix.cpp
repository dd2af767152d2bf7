/*
 * Looks up SRV records through the POSIX resolver. res_query fills a fixed buffer with the raw
 * answer, and ns_initparse and ns_parserr walk its answer section. Each SRV record's three 16-bit
 * fields and its compressed target name are then decoded into an SrvRecord.
 */
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <array>

#include "net/srv.h"

namespace net {

std::vector<SrvRecord> lookupSrv(const std::string& name) {
  std::array<unsigned char, NS_PACKETSZ * 4> answer{};
  const int size =
      ::res_query(name.c_str(), ns_c_in, ns_t_srv, answer.data(), static_cast<int>(answer.size()));
  std::vector<SrvRecord> records;
  ns_msg message;
  if (size < 0 || ::ns_initparse(answer.data(), size, &message) != 0) return records;
  for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
    ns_rr rr;
    // SRV rdata holds priority, weight and port at two bytes each, then the target name. Anything
    // shorter than 7 bytes cannot hold even one name byte.
    if (::ns_parserr(&message, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_srv ||
        ns_rr_rdlen(rr) < 7) {
      continue;
    }
    const unsigned char* data = ns_rr_rdata(rr);
    std::array<char, NS_MAXDNAME> target{};
    if (::dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, target.data(),
                    static_cast<int>(target.size())) < 0) {
      continue;
    }
    const auto field = [data](int at) { return static_cast<std::uint16_t>(ns_get16(data + at)); };
    // An empty expanded name is the root, stored as "." so that firstChoice gives none for it.
    records.push_back({field(0), field(2), field(4), target[0] ? target.data() : "."});
  }
  return records;
}

}  // namespace net
