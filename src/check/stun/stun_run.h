#pragma once
// Runs the STUN tests against a STUN server, all in flight at once, each
// Binding request with a fresh transaction id and resent as RFC 8489 says
// (500 ms, then twice as long each time) until -W: the mapping socket asks
// the server, then, once the answer names OTHER-ADDRESS, the other address
// at the primary port and the other address and port; three fresh sockets
// ask for an answer unchanged, from the other address and port, and from the
// other port (CHANGE-REQUEST); a fifth sends to the mapped endpoint
// (hairpinning). A second server, when given, is asked from the mapping
// socket. An answer counts only from the endpoint its request asked for,
// with its request's transaction id, on its request's socket.

#include <optional>
#include <string>

#include "check/stun/stun_result.h"
#include "probe/ip_address.h"

namespace check {

// RFC 8489's initial retransmission time-out.
inline constexpr double kStunRtoS = 0.5;

// HOST[:PORT] to the endpoint to ask: a name without a port through its
// _stun._udp SRV records first (their target and port), else the name's own
// address at 3478. Throws ESocketError with the resolver's code.
probe::Endpoint resolveStunServer(const std::string& host, std::optional<std::uint16_t> port,
                                  std::optional<probe::Family> family);

struct StunSettings {
  std::optional<probe::Endpoint> second;  // --stun given twice
  double timeoutS = 1;                    // -W: each request's wait
};

// Needs a SocketLayer; throws ESocketError or ECannotAllocateSocket when this
// machine fails.
StunResult runStun(const probe::Endpoint& server, const StunSettings& settings);

}  // namespace check
