/*
 * Shows the judged sizes in four forms: lines of text, the JSON object "sizes", a status-line
 * fragment and performance data. Each reads report.sizes and gives nothing when it is unset,
 * except the JSON, which writes null. An optional<bool> is shown as yes, no or unknown, and a
 * missing size as "none" or "U".
 */
#include "check/sizes/sizes_render.h"

#include <utility>

#include "check/render/format.h"

namespace check {

namespace {

using nlohmann::json;

std::string passText(const std::optional<bool>& passed) {
  // Three states: passed, lost, or never measured.
  return passed ? (*passed ? "ok" : "lost") : "not measured";
}

std::string sizeNumber(const std::optional<unsigned>& size) {
  // "none" when no size passed in that direction.
  return size ? std::to_string(*size) : std::string("none");
}

}  // namespace

std::string sizesText(const Report& report) {
  if (!report.sizes) return "";
  const SizeResult& sizes = *report.sizes;
  const SizeObservations& seen = sizes.seen;
  // For example, MTU 1500 over IPv4 gives "1472 bytes fit one packet".
  std::string text = "sizes: MTU " + std::to_string(seen.mtu) +
                     (seen.mtuFromRoute ? " (the route's)" : " (assumed)") + ", " +
                     std::to_string(fittingPayload(seen.mtu, seen.family)) +
                     " bytes fit one packet\n";
  std::string up = "sizes: upstream";
  std::string down = "sizes: downstream";
  // Appended piece by piece: GCC 12 at -O2 warns of an overlapping copy in
  // " " + std::string (its bug 105329).
  for (const SizeTry& size : seen.tried) {
    // Each tried size adds "SIZE ok|lost|not measured," to both lines, for example "sizes:
    // upstream 500 ok, 2000 lost, largest 500".
    for (auto [line, passed] : {std::pair{&up, size.upstream}, std::pair{&down, size.downstream}}) {
      line->append(" ").append(std::to_string(size.size)).append(" ");
      line->append(passText(passed)).append(",");
    }
  }
  text += up + " largest " + sizeNumber(sizes.upstreamMax) + "\n";
  text += down + " largest " + sizeNumber(sizes.downstreamMax) + "\n";
  text += "sizes: fragments dropped " + yesNo(sizes.fragmentsDropped, "yes", "no");
  // !optional is true only when unset, so this explains an undecided result under an assumed MTU.
  if (!sizes.fragmentsDropped && !seen.mtuFromRoute) {
    text += " (the MTU is assumed: which sizes need fragments is not known)";
  }
  const unsigned fits = fittingPayload(seen.mtu, seen.family);
  // Undecided with the route's MTU, and the last tried size still fits, so nothing tested
  // fragments.
  if (!sizes.fragmentsDropped && seen.mtuFromRoute && !seen.tried.empty() &&
      seen.tried.back().size <= fits) {
    text += " (every size fits one packet)";
  }
  if (sizes.fragmentsDropped == true) {
    // fragmentsDropped is true only when at least one direction is, so the last branch means
    // downstream alone.
    text += sizes.droppedUpstream == true && sizes.droppedDownstream == true ? " (each way)"
            : sizes.droppedUpstream == true                                  ? " (upstream)"
                                                                             : " (downstream)";
  }
  text += "\n";
  if (!seen.dontFragment.empty()) {
    text += "sizes: don't-fragment";
    for (const DontFragmentTry& probe : seen.dontFragment) {
      text.append(" ").append(std::to_string(probe.size)).append(" ");
      // A DF try is ok, too big with an ICMP report, or lost with none.
      text.append(probe.passed ? "ok" : probe.tooBigReported ? "too big (ICMP said so)" : "lost");
      text.append(",");
    }
    text += " black hole " + yesNo(sizes.blackHole, "yes", "no") + "\n";
  }
  return text;
}

void addSizesJson(const Report& report, json& object) {
  if (!report.sizes) {
    // The key is present even when the tests did not run.
    object["sizes"] = nullptr;
    return;
  }
  const SizeResult& sizes = *report.sizes;
  json tried = json::array();
  for (const SizeTry& size : sizes.seen.tried) {
    tried.push_back({{"size", size.size},
                     {"upstream", orNull(size.upstream)},
                     {"downstream", orNull(size.downstream)}});
  }
  object["sizes"] = {
      {"upstream_max", orNull(sizes.upstreamMax)},
      {"downstream_max", orNull(sizes.downstreamMax)},
      {"fragments_dropped", orNull(sizes.fragmentsDropped)},
      {"mtu",
       {{"value", sizes.seen.mtu}, {"source", sizes.seen.mtuFromRoute ? "route" : "assumed"}}},
      {"df_max", orNull(sizes.dontFragmentMax)},
      {"black_hole", orNull(sizes.blackHole)},
      {"tried", tried}};
}

std::string sizesNagios(const Report& report) {
  if (!report.sizes) return "";
  const SizeResult& sizes = *report.sizes;
  std::string line =
      ", sizes up " + sizeNumber(sizes.upstreamMax) + " down " + sizeNumber(sizes.downstreamMax);
  if (sizes.fragmentsDropped == true) line += ", fragments dropped";
  return line;
}

std::string sizesPerfdata(const Report& report) {
  if (!report.sizes) return "";
  const SizeResult& sizes = *report.sizes;
  const auto figure = [](const std::optional<unsigned>& size) {
    // "B" marks bytes and "U" an unknown value; ";;;0" leaves warn, crit and max empty with min 0,
    // for example "up_max=1472B;;;0".
    return size ? std::to_string(*size) + "B" : std::string("U");
  };
  return " up_max=" + figure(sizes.upstreamMax) + ";;;0 down_max=" + figure(sizes.downstreamMax) +
         ";;;0";
}

}  // namespace check
