#pragma once
// The sizes that pass in the three forms a run is shown in: lines of text
// that name every size measured, the JSON object `sizes` (null where not
// measured), the status line's words and its performance data.

#include <nlohmann/json.hpp>
#include <string>

#include "check/report/report.h"

namespace check {

// Nothing where the size tests did not run.
std::string sizesText(const Report& report);
// sizes: {upstream_max, downstream_max, fragments_dropped, tried: [{size, upstream, downstream}]}
void addSizesJson(const Report& report, nlohmann::json& object);
std::string sizesNagios(const Report& report);
// " up_max=1472B;;;0 down_max=1472B;;;0", U where not measured.
std::string sizesPerfdata(const Report& report);

}  // namespace check
