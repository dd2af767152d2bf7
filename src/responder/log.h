#pragma once
// The responder's lines on stderr, every one of them. Under systemd, where
// stderr is the journal, each line starts with its syslog priority ("<3>"),
// so that `journalctl -p err` finds the errors; on a terminal the lines are
// plain.
//
// A reader that stops reading (a terminal held with ^S, a stuck log
// collector) must not stop the serving: lines go into a fixed queue that a
// thread of the log's own writes out, and a line that finds it full is
// dropped and counted.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace responder {

enum class Priority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

// Starts the writer: 0, or the errno value of a thread that could not
// start, in which case each line is written at once, waiting for stderr.
int startLog();

// One line: "dorodurur-responder: ", text (cut at kMaxLogLine bytes) and the
// line end. Never waits for stderr and allocates nothing.
void logLine(Priority priority, std::string_view text);
inline constexpr std::size_t kMaxLogLine = 480;

// Lines dropped so far because the queue was full.
std::uint64_t droppedLogLines();

// Waits until every queued line is written, or patience has passed (a
// reader that never comes back must not keep the program from ending).
void flushLog(std::chrono::milliseconds patience);

}  // namespace responder
