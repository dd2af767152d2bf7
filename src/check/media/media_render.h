#pragma once
// The media stream in the three forms a run is shown in: each direction's
// figures and the call's rating as text, the JSON object `media` (absent
// without --media), the status line's words and its performance data.

#include <nlohmann/json.hpp>
#include <string>

#include "check/cli/options.h"
#include "check/report/report.h"

namespace check {

// Nothing where the stream did not run.
std::string mediaText(const Report& report);
void addMediaJson(const Report& report, nlohmann::json& object);
std::string mediaNagios(const Report& report);
// " mos=...;W:;C:;1;4.5 jitter=...ms media_loss=...%;;;0;100", U where not measured.
std::string mediaPerfdata(const Report& report, const Options& options);

}  // namespace check
