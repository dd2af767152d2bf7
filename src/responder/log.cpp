#include "responder/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace responder {

namespace {

bool parseNumber(std::string_view text, unsigned long long& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return !text.empty() && result.ec == std::errc{} && result.ptr == end;
}

// systemd sets JOURNAL_STREAM to "DEVICE:INODE" of the stream it connects;
// stderr is the journal only while it is still that very file (not when a
// child of a service redirected it).
bool stderrIsJournal() {
  // Nothing in the program sets variables, so reading them is safe on any thread.
  const char* stream = std::getenv("JOURNAL_STREAM");  // NOLINT(concurrency-mt-unsafe)
  struct stat status {};
  if (stream == nullptr || fstat(STDERR_FILENO, &status) != 0) return false;
  const std::string_view text = stream;
  const auto colon = text.find(':');
  unsigned long long device = 0;
  unsigned long long inode = 0;
  return colon != text.npos && parseNumber(text.substr(0, colon), device) &&
         parseNumber(text.substr(colon + 1), inode) && device == status.st_dev &&
         inode == status.st_ino;
}

}  // namespace

void logLine(Priority priority, std::string_view text) {
  static const bool prefixed = stderrIsJournal();
  // The whole line in one write, so that no reader sees half of it.
  std::string line;
  if (prefixed) {
    line += '<';
    line += std::to_string(static_cast<int>(priority));
    line += '>';
  }
  line += "dorodurur-responder: ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace responder
