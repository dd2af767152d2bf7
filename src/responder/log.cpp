#include "responder/log.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "rtl/numbers.h"

namespace responder {

namespace {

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
  if (colon == text.npos) return false;
  constexpr auto kAny = std::numeric_limits<std::uint64_t>::max();
  const std::optional<std::uint64_t> device = rtl::parseWhole(text.substr(0, colon), 0, kAny);
  const std::optional<std::uint64_t> inode = rtl::parseWhole(text.substr(colon + 1), 0, kAny);
  return device && inode && *device == status.st_dev && *inode == status.st_ino;
}

constexpr std::string_view kPrefix = "dorodurur-responder: ";

struct Line {
  // "<N>", the prefix, the text and the line end.
  std::array<char, 3 + kPrefix.size() + kMaxLogLine + 1> bytes{};
  std::size_t size = 0;
};

// The whole line in one write, so that no reader sees half of it; a short
// write goes on from where it stopped.
void writeOut(const Line& line) {
  std::size_t written = 0;
  while (written < line.size) {
    const ssize_t size = write(STDERR_FILENO, line.bytes.data() + written, line.size - written);
    if (size < 0 && errno == EINTR) continue;
    if (size <= 0) return;
    written += static_cast<std::size_t>(size);
  }
}

class LogQueue {
 public:
  // Room for a burst of lines; the verbose lines may take only part of it,
  // so that an error or the summary still finds a place behind a flood of
  // them.
  static constexpr std::size_t kLines = 256;
  static constexpr std::size_t kLinesForInfo = kLines * 3 / 4;

  LogQueue() : prefixed_(stderrIsJournal()), writer_([this] { drain(); }) {}

  void push(Priority priority, std::string_view text) {
    const std::size_t limit = priority == Priority::kInfo ? kLinesForInfo : kLines;
    {
      const std::lock_guard lock(mutex_);
      if (count_ < limit) {
        fill(lines_[(first_ + count_) % kLines], priority, text);
        ++count_;
        ready_.notify_one();
        return;
      }
    }
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  void flush(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    empty_.wait_for(lock, patience, [this] { return count_ == 0 && !writing_; });
  }

 private:
  void fill(Line& line, Priority priority, std::string_view text) const {
    char* at = line.bytes.data();
    if (prefixed_) {
      *at++ = '<';
      *at++ = static_cast<char>('0' + static_cast<int>(priority));
      *at++ = '>';
    }
    at = std::copy(kPrefix.begin(), kPrefix.end(), at);
    text = text.substr(0, kMaxLogLine);
    at = std::copy(text.begin(), text.end(), at);
    *at++ = '\n';
    line.size = static_cast<std::size_t>(at - line.bytes.data());
  }

  // The writer never ends: the queue lives as long as the process, so that
  // a line logged while the program ends still has somewhere to go.
  [[noreturn]] void drain() {
    Line line;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        writing_ = false;
        if (count_ == 0) empty_.notify_all();
        ready_.wait(lock, [this] { return count_ != 0; });
        line = lines_[first_];
        first_ = (first_ + 1) % kLines;
        --count_;
        writing_ = true;
      }
      writeOut(line);
    }
  }

  const bool prefixed_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable empty_;
  std::array<Line, kLines> lines_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  bool writing_ = false;
  std::atomic<std::uint64_t> dropped_{0};
  std::thread writer_;
};

LogQueue& queue() {
  // Made at the first line and never destroyed: its thread may still be
  // blocked in a write when the program ends.
  static LogQueue& instance = *new LogQueue;  // NOLINT(cppcoreguidelines-owning-memory)
  return instance;
}

}  // namespace

void logLine(Priority priority, std::string_view text) { queue().push(priority, text); }

std::uint64_t droppedLogLines() { return queue().dropped(); }

void flushLog(std::chrono::milliseconds patience) { queue().flush(patience); }

}  // namespace responder
