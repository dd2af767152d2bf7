#pragma once
// The responder's lines on stderr. Under systemd, where stderr is the
// journal, each line starts with its syslog priority ("<3>"), so that
// `journalctl -p err` finds the errors; on a terminal the lines are plain.

#include <string_view>

namespace responder {

enum class Priority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

// One line: "dorodurur-responder: ", text and the line end.
void logLine(Priority priority, std::string_view text);

}  // namespace responder
