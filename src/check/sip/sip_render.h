#pragma once
// --sip's result in the three forms a run is shown in: a line for each
// server and transport, the JSON object `sip`, the status line's words and
// its performance data (one RTT for each transport).

#include <nlohmann/json.hpp>
#include <string>

#include "check/options.h"
#include "check/sip/sip_result.h"

namespace check {

std::string sipText(const SipResult& sip);

// {target, alg, nat, large_tcp, dns_error, servers: [{host, address, port,
// transport, priority, weight, source, verdict, detail, status, reason,
// rtt_ms, local, received, rport, nat, server, allow, rewritten, tls,
// large_answered}]}
nlohmann::json sipJson(const SipResult& sip);

// ", sip 7/9 answered, ..." for the status line.
std::string sipNagios(const SipResult& sip);
// " sip_udp=1.234ms;200;500;0 ...": each transport's slowest answer, U when
// none answered.
std::string sipPerfdata(const SipResult& sip, const Options& options);

}  // namespace check
