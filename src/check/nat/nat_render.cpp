/*
 * Turns a judged NatResult into the three outputs of a run: lines of text, a JSON object and a
 * short status-line fragment. natText and natNagios return an empty string, and addNatJson writes
 * null, when the report holds no NAT result. Otherwise natText passes the three mapping sightings
 * to natLines, which writes one labelled line each for presence, mapping, filtering, hairpin and
 * carrier-grade NAT. The helpers turn each optional field into a behaviour name, "not measured",
 * null or an empty string, so a test that was not tried drops out of the listings.
 */
#include "check/nat/nat_render.h"

#include "check/nat/nat_findings.h"
#include "check/render/format.h"
#include "probe/endpoint_text.h"

namespace check {

namespace {

using nlohmann::json;

// An unmeasured behaviour becomes JSON null, not a string.
json behaviourJson(const std::optional<Behaviour>& behaviour) {
  return behaviour ? json(behaviourName(*behaviour)) : json(nullptr);
}

std::string behaviourText(const std::optional<Behaviour>& behaviour) {
  return behaviour ? std::string(behaviourName(*behaviour)) : std::string("not measured");
}

std::string sightingText(const std::optional<Sighting>& sighting) {
  // An untried test gives an empty string, so natLines and listed skip it; a tried test that got
  // no answer still shows, with "no answer".
  if (!sighting) return "";
  return probe::toText(sighting->responder) +
         (sighting->mapped ? " saw " + probe::toText(*sighting->mapped) : " no answer");
}

std::string filterText(const std::optional<FilterTest>& test) {
  if (!test) return "";
  return "from " + probe::toText(test->answerer) + (test->answered ? " came" : " lost");
}

// The parts that were tried, in parentheses.
std::string listed(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) {
    // The separator goes only between kept parts: "", "b" and "c" give " (b, c)", and all empty
    // parts give "" with no parentheses.
    if (!part.empty()) text += (text.empty() ? "" : ", ") + part;
  }
  return text.empty() ? "" : " (" + text + ")";
}

}  // namespace

std::string natLines(std::string_view label, const NatResult& nat,
                     std::initializer_list<std::optional<Sighting>> mappingTried) {
  const NatObservations& seen = nat.seen;
  const std::string head = std::string(label) + ": ";
  std::string text = head;
  // Every later line depends on the primary mapped endpoint, so without it the text is one line
  // naming the local endpoint.
  if (!seen.primary || !seen.primary->mapped) {
    return text + "unknown (no answer to " + probe::toText(seen.local) + ")\n";
  }
  // Comparing the optional with true makes an empty value read as "not present" or "port changed".
  text += nat.present == true ? "present, " : "not present, ";
  text += probe::toText(seen.local) + " seen as " + probe::toText(*seen.primary->mapped);
  text += nat.portPreserved == true ? ", port preserved\n" : ", port changed\n";
  std::string sightings;
  for (const std::optional<Sighting>& sighting : mappingTried) {
    const std::string part = sightingText(sighting);
    if (!part.empty()) sightings += (sightings.empty() ? "" : ", ") + part;
  }
  text += head + "mapping " + behaviourText(nat.mapping) +
          (sightings.empty() ? "" : " (" + sightings + ")") + "\n";
  text += head + "filtering " + behaviourText(nat.filtering) +
          listed({filterText(seen.fromSame), filterText(seen.fromOtherPort),
                  filterText(seen.fromOtherAddressAndPort)}) +
          "\n";
  text += head + "hairpin ";
  // A hairpin result is shown only with a NAT present and a hairpin test tried; present being
  // false gives the no-NAT reason, any other gap just "not measured".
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
  text += head + "carrier-grade NAT ";
  if (nat.cgnat == true) {
    text += "likely";
    std::string hints;
    for (const CgnatHint& hint : nat.cgnatHints)
      hints += (hints.empty() ? "" : "; ") + cgnatHintText(hint);
    text += " (" + hints + ")\n";
  } else {
    // An empty cgnat takes the first wording: with a NAT and no hint, judgeNat leaves it empty
    // when no hops were given.
    text += nat.cgnat != false     ? "not measured (the hops tell: run with --trace)\n"
            : nat.present == false ? "none (no NAT)\n"
                                   : "not seen (no hint in the addresses or the hops)\n";
  }
  return text;
}

// Each key is null where the result left it empty, so a reader can tell unmeasured from false.
json natKeys(const NatResult& nat) {
  return {{"present", orNull(nat.present)},
          {"mapping", behaviourJson(nat.mapping)},
          {"filtering", behaviourJson(nat.filtering)},
          {"port_preserved", orNull(nat.portPreserved)},
          {"hairpin", orNull(nat.hairpin)},
          {"cgnat", orNull(nat.cgnat)}};
}

// Short form: unknown, no NAT, or the two behaviours with a CGNAT note only when likely; hairpin
// and port preservation are left out.
std::string natWords(const NatResult& nat) {
  if (!nat.present.has_value()) return " NAT unknown";
  if (!*nat.present) return " no NAT";
  std::string words =
      " NAT mapping " + behaviourText(nat.mapping) + ", filtering " + behaviourText(nat.filtering);
  if (nat.cgnat == true) words += ", CGNAT likely";
  return words;
}

std::string natText(const Report& report) {
  if (!report.nat) return "";
  const NatObservations& seen = report.nat->seen;
  // The sightings are listed in this order: primary, other port, other address.
  return natLines("nat", *report.nat, {seen.primary, seen.otherPort, seen.otherAddress});
}

void addNatJson(const Report& report, json& object) {
  object["nat"] = report.nat ? natKeys(*report.nat) : json(nullptr);
}

std::string natNagios(const Report& report) {
  if (!report.nat) return "";
  // Appended rather than "," + words: GCC 12 at -O2 misreads the latter
  // (a -Wrestrict false positive on the moved string).
  return std::string(",").append(natWords(*report.nat));
}

}  // namespace check
