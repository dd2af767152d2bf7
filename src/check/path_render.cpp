/*
 * Renders a NAT result and a packet-size result in three forms: multi-line text, JSON objects, and
 * Nagios status-line fragments with perfdata. Each renderer reads the verdicts (present, mapping,
 * upstreamMax, ...) and, for text, the raw observations in seen that back them up. Small helpers
 * turn an empty optional into "not measured", "none", "U" or JSON null, so an unmeasured value
 * never reads as false or zero.
 */
#include "check/path_render.h"

#include "check/path_findings.h"
#include "probe/endpoint_text.h"

namespace check {

namespace {

using nlohmann::json;

// An empty optional becomes JSON null, keeping "not measured" apart from false or 0.
template <typename T>
json orNull(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json behaviourJson(const std::optional<Behaviour>& behaviour) {
  return behaviour ? json(behaviourName(*behaviour)) : json(nullptr);
}

std::string behaviourText(const std::optional<Behaviour>& behaviour) {
  return behaviour ? std::string(behaviourName(*behaviour)) : std::string("not measured");
}

// Empty when the test has no sighting, so listed() leaves it out of the parentheses.
std::string sightingText(const std::optional<Sighting>& sighting) {
  if (!sighting) return "";
  return probe::toText(sighting->responder) +
         (sighting->mapped ? " saw " + probe::toText(*sighting->mapped) : " no answer");
}

// Empty when the filtering test has no entry, so listed() leaves it out; otherwise it names the
// answerer and whether its answer came or was lost.
std::string filterText(const std::optional<FilterTest>& test) {
  if (!test) return "";
  return "from " + probe::toText(test->answerer) + (test->answered ? " came" : " lost");
}

// The parts that were tried, in parentheses.
std::string listed(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!part.empty()) text += (text.empty() ? "" : ", ") + part;
  }
  return text.empty() ? "" : " (" + text + ")";
}

std::string passText(const std::optional<bool>& passed) {
  return passed ? (*passed ? "ok" : "lost") : "not measured";
}

std::string sizeNumber(const std::optional<unsigned>& size) {
  return size ? std::to_string(*size) : std::string("none");
}

std::string yesNo(const std::optional<bool>& value) {
  return value ? (*value ? "yes" : "no") : "not measured";
}

}  // namespace

// With no mapped address from the primary endpoint, the single "unknown" line is returned, because
// every later line compares against that mapping.
std::string natText(const NatResult& nat) {
  const NatObservations& seen = nat.seen;
  std::string text = "nat: ";
  if (!seen.primary || !seen.primary->mapped) {
    return text + "unknown (no answer to " + probe::toText(seen.local) + ")\n";
  }
  text += nat.present == true ? "present, " : "not present, ";
  text += probe::toText(seen.local) + " seen as " + probe::toText(*seen.primary->mapped);
  text += nat.portPreserved == true ? ", port preserved\n" : ", port changed\n";
  text += "nat: mapping " + behaviourText(nat.mapping) +
          listed({sightingText(seen.primary), sightingText(seen.otherPort),
                  sightingText(seen.otherAddress)}) +
          "\n";
  text += "nat: filtering " + behaviourText(nat.filtering) +
          listed({filterText(seen.fromSame), filterText(seen.fromOtherPort),
                  filterText(seen.fromOtherAddressAndPort)}) +
          "\n";
  text += "nat: hairpin ";
  // Hairpin details are printed only when a hairpin observation exists and a NAT was found.
  if (!seen.hairpin || nat.present != true) {
    text += nat.present == false ? "not measured (no NAT)\n" : "not measured\n";
  } else {
    // Not arriving is no "no": a NAT that keeps the sender's inside
    // address is dropped by this host itself.
    text += nat.hairpin == true ? "yes (" : "not seen (";
    text += probe::toText(seen.hairpin->local) + " to " + probe::toText(seen.hairpin->to);
    text += seen.hairpin->arrivedFrom
                ? " came in from " + probe::toText(*seen.hairpin->arrivedFrom) + ")\n"
                : " did not come in; from one host that cannot be told from a hairpin that "
                  "keeps the inside source)\n";
  }
  text += "nat: carrier-grade NAT ";
  // Three states: true lists every hint joined by "; ". An unset value means not measured. false
  // reads "none" when no NAT was found and "not seen" otherwise.
  if (nat.cgnat == true) {
    text += "likely";
    std::string hints;
    for (const CgnatHint& hint : nat.cgnatHints)
      hints += (hints.empty() ? "" : "; ") + cgnatHintText(hint);
    text += " (" + hints + ")\n";
  } else {
    text += nat.cgnat != false     ? "not measured (the hops tell: run with --trace)\n"
            : nat.present == false ? "none (no NAT)\n"
                                   : "not seen (no hint in the addresses or the hops)\n";
  }
  return text;
}

// Opens with the MTU, where it came from, and the payload fittingPayload computes for it and the
// address family.
std::string sizesText(const SizeResult& sizes) {
  const SizeObservations& seen = sizes.seen;
  std::string text = "sizes: MTU " + std::to_string(seen.mtu) +
                     (seen.mtuFromRoute ? " (the route's)" : " (assumed)") + ", " +
                     std::to_string(fittingPayload(seen.mtu, seen.family)) +
                     " bytes fit one packet\n";
  std::string up = "sizes: upstream";
  std::string down = "sizes: downstream";
  // Appended piece by piece: GCC 12 at -O2 warns of an overlapping copy in
  // " " + std::string (its bug 105329).
  for (const SizeTry& size : seen.tried) {
    // Each tried size is appended to both lines. For example, 1200 passing up and lost down gives
    // "sizes: upstream 1200 ok," and "sizes: downstream 1200 lost,", and " largest ..." then
    // follows the last comma.
    for (auto [line, passed] : {std::pair{&up, size.upstream}, std::pair{&down, size.downstream}}) {
      line->append(" ").append(std::to_string(size.size)).append(" ");
      line->append(passText(passed)).append(",");
    }
  }
  text += up + " largest " + sizeNumber(sizes.upstreamMax) + "\n";
  text += down + " largest " + sizeNumber(sizes.downstreamMax) + "\n";
  text += "sizes: fragments dropped " + yesNo(sizes.fragmentsDropped);
  // The two notes apply only while fragmentsDropped is unmeasured. This one covers an assumed MTU;
  // the next covers a last tried size that fits one packet.
  if (!sizes.fragmentsDropped && !seen.mtuFromRoute) {
    text += " (the MTU is assumed: which sizes need fragments is not known)";
  }
  const unsigned fits = fittingPayload(seen.mtu, seen.family);
  if (!sizes.fragmentsDropped && seen.mtuFromRoute && !seen.tried.empty() &&
      seen.tried.back().size <= fits) {
    text += " (every size fits one packet)";
  }
  if (sizes.fragmentsDropped == true) {
    // Both directions true reads "each way", upstream alone reads "upstream", and any other case
    // falls back to "downstream".
    text += sizes.droppedUpstream == true && sizes.droppedDownstream == true ? " (each way)"
            : sizes.droppedUpstream == true                                  ? " (upstream)"
                                                                             : " (downstream)";
  }
  text += "\n";
  if (!seen.dontFragment.empty()) {
    text += "sizes: don't-fragment";
    for (const DontFragmentTry& probe : seen.dontFragment) {
      text.append(" ").append(std::to_string(probe.size)).append(" ");
      // passed is tested first, then whether an ICMP too-big came back; otherwise the probe is
      // reported as lost.
      text.append(probe.passed ? "ok" : probe.tooBigReported ? "too big (ICMP said so)" : "lost");
      text.append(",");
    }
    text += " black hole " + yesNo(sizes.blackHole) + "\n";
  }
  return text;
}

// One key per verdict; an unmeasured verdict is null.
json natJson(const NatResult& nat) {
  return {{"present", orNull(nat.present)},
          {"mapping", behaviourJson(nat.mapping)},
          {"filtering", behaviourJson(nat.filtering)},
          {"port_preserved", orNull(nat.portPreserved)},
          {"hairpin", orNull(nat.hairpin)},
          {"cgnat", orNull(nat.cgnat)}};
}

json sizesJson(const SizeResult& sizes) {
  json tried = json::array();
  for (const SizeTry& size : sizes.seen.tried) {
    tried.push_back({{"size", size.size},
                     {"upstream", orNull(size.upstream)},
                     {"downstream", orNull(size.downstream)}});
  }
  // mtu is an object carrying its value and whether it came from the route or was assumed.
  return {{"upstream_max", orNull(sizes.upstreamMax)},
          {"downstream_max", orNull(sizes.downstreamMax)},
          {"fragments_dropped", orNull(sizes.fragmentsDropped)},
          {"mtu",
           {{"value", sizes.seen.mtu}, {"source", sizes.seen.mtuFromRoute ? "route" : "assumed"}}},
          {"df_max", orNull(sizes.dontFragmentMax)},
          {"black_hole", orNull(sizes.blackHole)},
          {"tried", tried}};
}

// Each fragment starts with ", " so it can be appended straight to the status line. An unknown NAT
// and no NAT each stop after a few words.
std::string natNagios(const NatResult& nat) {
  if (!nat.present.has_value()) return ", NAT unknown";
  if (!*nat.present) return ", no NAT";
  std::string line =
      ", NAT mapping " + behaviourText(nat.mapping) + ", filtering " + behaviourText(nat.filtering);
  if (nat.cgnat == true) line += ", CGNAT likely";
  return line;
}

// The largest sizes in each direction, with "none" for an unmeasured one; a fragment note is added
// only when drops were found.
std::string sizesNagios(const SizeResult& sizes) {
  std::string line =
      ", sizes up " + sizeNumber(sizes.upstreamMax) + " down " + sizeNumber(sizes.downstreamMax);
  if (sizes.fragmentsDropped == true) line += ", fragments dropped";
  return line;
}

// Nagios perfdata has the form label=value[unit];warn;crit;min. Here warn and crit are left empty
// and min is 0, so an upstreamMax of 1472 gives " up_max=1472B;;;0", and an unmeasured size
// reports "U".
std::string sizesPerfdata(const SizeResult& sizes) {
  const auto figure = [](const std::optional<unsigned>& size) {
    return size ? std::to_string(*size) + "B" : std::string("U");
  };
  return " up_max=" + figure(sizes.upstreamMax) + ";;;0 down_max=" + figure(sizes.downstreamMax) +
         ";;;0";
}

}  // namespace check
