#pragma once
// Runs the size tests over the network. Every size at once from one socket,
// without the don't-fragment bit, each request padded to its size and asking
// for a reply as large; the sizes that got no reply are asked again for a
// small reply, which tells a request lost on the way up from a reply lost on
// the way down. With them goes one request with the bit set, at the largest
// size that passed and fits one packet, to find a path-MTU black hole.

#include "check/sizes/sizes_result.h"
#include "probe/ip_address.h"

namespace check {

// Each request waits up to timeoutS after it was first sent, sent again
// twice in that time; the run lasts about two round trips where everything
// passes, and up to twice timeoutS where sizes are lost. The route's MTU
// where the system tells it, else kDefaultMtu. Needs a SocketLayer; throws
// ESocketError or ECannotAllocateSocket when this machine fails.
struct SizesSettings {
  double timeoutS = 1;
};

SizeResult runSizes(const probe::Endpoint& server, const SizesSettings& settings);

}  // namespace check
