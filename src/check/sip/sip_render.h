#pragma once
// --sip's result in the three forms a run is shown in: a line for each
// server and transport, the JSON object `sip`, the status line's words and
// its performance data (one RTT for each transport).

#include <nlohmann/json.hpp>
#include <string>

#include "check/cli/options.h"
#include "check/report/report.h"

namespace check {

// A line for each server and transport, and the summary; "" without --sip.
std::string sipText(const Report& report);

// sip: {target, dns_error, alg, nat, large_tcp, servers: [{host, address,
// port, transport, priority, weight, source, verdict, detail, status,
// reason, rtt_ms, local, received, rport, nat, server, allow, rewritten,
// tls, large_answered}]} or null; not_run when --diagnose had no responder.
void addSipJson(const Report& report, nlohmann::json& object);

// ", sip 7/9 answered, ..." for the status line.
std::string sipNagios(const Report& report);
// " sip_udp=1.234ms;200;500;0 ...": each transport's slowest answer, U when
// none answered.
std::string sipPerfdata(const Report& report, const Options& options);

}  // namespace check
