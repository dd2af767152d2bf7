#pragma once
// Programs the lab runs: commands run to their end (ip, nft, sysctl) and
// programs left running for a test, each in the network namespace it names.
// A child dies with the test process, also when that is killed, so nothing
// outlives a run inside a namespace.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace lab {

using namespace std::chrono_literals;

struct Finished {
  int exitCode = -1;  // -1: ended by a signal, or killed at the time limit
  std::string out;
  std::string err;
};

// Runs argv (looked up in PATH) to its end in the network namespace netns
// ("" for the test's own) with input on its standard input; killed when it
// takes longer than patience.
Finished runToEnd(const std::vector<std::string>& argv, const std::string& input = "",
                  const std::string& netns = "", std::chrono::milliseconds patience = 10s);

// The same, throwing std::runtime_error with its standard error when it
// fails; what it printed otherwise.
std::string runOrThrow(const std::vector<std::string>& argv, const std::string& input = "",
                       const std::string& netns = "");

class Process {
 public:
  // What the child reads: ours, or a pipe held open while it runs, for
  // programs that end at the end of their input.
  enum class Input { kOurs, kHeldOpen };

  // Starts argv in the network namespace netns with exactly the environment
  // env; its standard error is kept, its standard output goes to ours. Start
  // it from the test's own thread: the child is tied to the thread that made
  // it.
  Process(const std::string& netns, const std::vector<std::string>& argv,
          const std::vector<std::string>& env, Input input = Input::kOurs);
  ~Process();  // kills and reaps it
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const noexcept { return pid_ > 0; }
  // For a signal the program answers, as SIGHUP for the responder's counters.
  pid_t pid() const noexcept { return pid_; }
  // Reads its standard error until it contains text (at from or later) or
  // patience runs out.
  bool waitForErr(const std::string& text, std::chrono::milliseconds patience,
                  std::size_t from = 0);
  const std::string& err() const noexcept { return err_; }

 private:
  pid_t pid_ = -1;
  int errFd_ = -1;
  int inFd_ = -1;
  std::string err_;
};

// Our environment without the variables named.
std::vector<std::string> environmentWithout(const std::vector<std::string>& names);

}  // namespace lab
