#pragma once
// The NAT's behaviour in the three forms a run is shown in: lines of text
// that name every endpoint measured, the JSON object `nat` (null where not
// measured), and the status line's words.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "check/report/report.h"

namespace check {

// Nothing where the NAT tests did not run.
std::string natText(const Report& report);

// The lines natText writes, each begun with "label: ", for a result of the
// same classes measured otherwise (--stun): mappingTried lists the mapping
// socket's sightings, in the order they are shown.
std::string natLines(std::string_view label, const NatResult& nat,
                     std::initializer_list<std::optional<Sighting>> mappingTried);
// {present, mapping, filtering, port_preserved, hairpin, cgnat}
nlohmann::json natKeys(const NatResult& nat);
// " NAT mapping ..., filtering ...", " no NAT" or " NAT unknown".
std::string natWords(const NatResult& nat);
// nat: {present, mapping, filtering, port_preserved, hairpin, cgnat}
void addNatJson(const Report& report, nlohmann::json& object);
// ", NAT ..." for the status line.
std::string natNagios(const Report& report);

}  // namespace check
