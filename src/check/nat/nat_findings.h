#pragma once
// What the NAT tests mean for SIP and its media, in the admin's words, with
// what to do.

#include <string>
#include <string_view>
#include <vector>

#include "check/report/report.h"

namespace check {

void addNatFindings(const Report& report, std::vector<Finding>& findings);

// The findings of the NAT's classes alone (present, ports, mapping,
// filtering, hairpinning, a carrier's NAT), for a result another part
// measured; seer is who saw the mapped address ("the STUN server").
void addNatClassFindings(const NatResult& nat, const std::string& seer,
                         std::vector<Finding>& findings);

// The advice the mapping findings share.
inline constexpr std::string_view kMappingAdvice =
    "phones need symmetric RTP (media sent and received on one port) and the provider must send "
    "media to the source it sees (latching) or relay it; STUN's answer does not hold behind "
    "such a NAT";

// The hints in words: "the check's own address 100.64.0.7 is in
// 100.64.0.0/10", "hop 2 (100.64.0.1) is in 100.64.0.0/10", "the responder
// saw 100.64.3.2, in 100.64.0.0/10" (seer: who saw it).
std::string cgnatHintText(const CgnatHint& hint, std::string_view seer = "the responder");

}  // namespace check
