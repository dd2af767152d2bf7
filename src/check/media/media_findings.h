#pragma once
// What the media stream found, as findings: a verdict that fails the call,
// the call's rating against the MOS limits, a DSCP re-marked on the way.

#include <vector>

#include "check/media_result.h"
#include "check/report.h"

namespace check {

void addMediaFindings(const MediaResult& media, std::vector<Finding>& findings);

}  // namespace check
