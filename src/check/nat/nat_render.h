#pragma once
// The NAT and size results in the three forms a run is shown in: lines of
// text that name every endpoint and size measured, the JSON objects `nat`
// and `sizes` (null where not measured), and the status line's words and
// performance data.

#include <nlohmann/json.hpp>
#include <string>

#include "check/nat_result.h"
#include "check/size_result.h"

namespace check {

std::string natText(const NatResult& nat);
std::string sizesText(const SizeResult& sizes);

// {present, mapping, filtering, port_preserved, hairpin, cgnat}
nlohmann::json natJson(const NatResult& nat);
// {upstream_max, downstream_max, fragments_dropped, tried: [{size, upstream, downstream}]}
nlohmann::json sizesJson(const SizeResult& sizes);

// ", NAT ..." for the status line.
std::string natNagios(const NatResult& nat);
std::string sizesNagios(const SizeResult& sizes);
// " up_max=1472B;;;0 down_max=1472B;;;0", U where not measured.
std::string sizesPerfdata(const SizeResult& sizes);

}  // namespace check
