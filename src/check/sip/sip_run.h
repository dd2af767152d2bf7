#pragma once
// --sip over the network: the lookups, then an OPTIONS to every server
// address over its transport, every exchange in flight at once, each within
// its own deadline; over TCP also the large request on a connection of its
// own.

#include <optional>
#include <string>

#include "check/sip/sip_result.h"
#include "check/sip/sip_target.h"
#include "probe/ip_address.h"

namespace check {

// RFC 3261's T1: the first retransmission over UDP after it, each next one
// after twice the time before, up to T2.
inline constexpr double kSipT1S = 0.5;
inline constexpr double kSipT2S = 4;
// The large request's size over TCP: larger than any UDP path carries whole.
inline constexpr std::size_t kLargeSipRequest = 3000;

struct SipSettings {
  std::optional<probe::Family> family;
  double waitS = 1;    // each exchange's deadline, and each lookup stage's
  std::string caFile;  // "": the system's trusted CAs
};

// Never throws for what the network does: every failure is an exchange's
// ending, or the resolver's words in the measurement.
SipMeasurement runSip(const std::string& text, const SipTarget& target,
                      const SipSettings& settings);

}  // namespace check
