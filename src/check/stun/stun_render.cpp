/*
 * Shows report.stun in the three output forms. It reuses --nat's natLines, natKeys and natWords
 * for the NAT classes and adds the STUN server, its other address and the second server. Where the
 * STUN tests did not run, the text and status words are "" and the JSON key is null.
 */
#include "check/stun/stun_render.h"

#include "check/nat/nat_render.h"
#include "check/render/format.h"
#include "probe/endpoint_text.h"

namespace check {

namespace {

using nlohmann::json;

json endpointOrNull(const std::optional<probe::Endpoint>& endpoint) {
  // JSON string of the endpoint's text, or null when it is empty.
  return endpoint ? json(probe::toText(*endpoint)) : json(nullptr);
}

std::optional<Sighting> asSighting(const std::optional<StunSighting>& sighting) {
  // Converts to --nat's Sighting with the same destination and mapping; an empty sighting stays
  // empty.
  if (!sighting) return std::nullopt;
  return Sighting{sighting->to, sighting->mapped};
}

}  // namespace

std::string stunText(const Report& report) {
  if (!report.stun) return "";
  const StunResult& stun = *report.stun;
  const StunObservations& seen = stun.seen;
  std::string text = "stun: server " + probe::toText(seen.server) +
                     (seen.otherAddress ? ", other address " + probe::toText(*seen.otherAddress)
                                        : std::string(", no other address")) +
                     "\n";
  // natLines gets three sightings in this order: primary, other address at the primary port, and
  // other address and port.
  text += natLines("stun", stun.nat,
                   {asSighting(seen.primary), asSighting(seen.otherAddressPrimaryPort),
                    asSighting(seen.otherAddressAndPort)});
  if (seen.second) {
    text += "stun: second server " + probe::toText(seen.second->to);
    // A second server that did not answer ends the text here.
    if (!seen.second->mapped) return text + " no answer\n";
    text += " saw " + probe::toText(*seen.second->mapped) +
            (stun.sameAcrossServers == true ? " (the same mapping)\n" : " (another mapping)\n");
  }
  return text;
}

void addStunJson(const Report& report, json& object) {
  if (!report.stun) {
    object["stun"] = nullptr;
    return;
  }
  const StunObservations& seen = report.stun->seen;
  json stun = natKeys(report.stun->nat);
  stun["server"] = probe::toText(seen.server);
  stun["other_address"] = endpointOrNull(seen.otherAddress);
  stun["mapped"] = endpointOrNull(seen.primary.mapped);
  // Set to null first, so "second" is always a key of the object.
  stun["second"] = nullptr;
  if (seen.second) {
    stun["second"] = {{"server", probe::toText(seen.second->to)},
                      {"mapped", endpointOrNull(seen.second->mapped)},
                      {"same_mapping", orNull(report.stun->sameAcrossServers)}};
  }
  object["stun"] = stun;
}

std::string stunNagios(const Report& report) {
  if (!report.stun) return "";
  return ", STUN" + natWords(report.stun->nat);
}

}  // namespace check
