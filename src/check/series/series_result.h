#pragma once
// What the probe series found, probe by probe, and its figures: loss and
// round trips as ping computes them, the addresses the server saw.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/series/statistics.h"

namespace check {

// kRejected: ICMP port unreachable from a router on the way, not the server.
// kProhibited: ICMP administratively prohibited, from anyone.
enum class Outcome { kAnswered, kSilent, kRefused, kUnreachable, kRejected, kProhibited };

struct ProbeResult {
  Outcome outcome = Outcome::kSilent;
  double rttMs = 0;    // kAnswered
  std::string reply;   // kAnswered: the bytes as they came
  std::string mapped;  // kAnswered: "a.b.c.d:port" or "[v6]:port" from a well-formed reply, else ""
  std::string offender;  // an ICMP report's outcome: who sent the report, when known
};

// A reply that is not of the shape a probe responder writes.
bool isForeign(const ProbeResult& probe);

// The address the server saw, from a reply of the shape it writes; "" from
// any other.
std::string mappedFrom(std::string_view reply);

// The series' loss and round-trip figures.
Statistics judgeSeries(std::span<const ProbeResult> probes);

// The distinct addresses the server saw, in the order first seen.
std::vector<std::string> mappedOf(std::span<const ProbeResult> probes);

}  // namespace check
