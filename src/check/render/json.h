#pragma once
// The run as one JSON object (docs/check-report.schema.json), each mode's
// keys in turn.

#include <string>

#include "check/report/state.h"

namespace check {

std::string renderJson(const Judged& judged);

}  // namespace check
