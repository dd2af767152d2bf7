#pragma once
// Runs the NAT tests over the network, all at once, each on a socket of its
// own: the mapping socket asks the primary endpoint, then the other port and
// the other address, for the source they see; three fresh sockets ask the
// primary endpoint for an answer from itself, from its other port and from
// the other address and port; a fifth sends to the mapping socket's mapped
// endpoint (hairpinning).

#include <string_view>

#include "check/nat/nat_result.h"
#include "probe/ip_address.h"

namespace check {

// What the hairpin test sends: "DARED HAIRPIN " and 16 lower-case hex
// digits, to the check's own mapped endpoint; nobody else reads it.
inline constexpr std::string_view kHairpinPrefix = "DARED HAIRPIN ";

// Each request waits up to timeoutS after it was first sent, sent again
// twice in that time; the run lasts about one round trip and timeoutS. The
// check's own address is the route's source toward the server. Needs a
// SocketLayer; throws ESocketError or ECannotAllocateSocket when this machine
// fails.
struct NatSettings {
  double timeoutS = 1;
};

NatResult runNat(const probe::Endpoint& server, const NatSettings& settings);

}  // namespace check
