/*
 * Runs the lab's child programs. spawn forks, gives the child a process group of its own, points
 * its standard descriptors at pipes, joins the network namespace named under /run/netns, asks to
 * be killed when the parent dies, then execs. runToEnd writes the input once, reads standard
 * output and standard error with poll until both close or the deadline passes, then reaps the
 * child, killing its group on timeout. Process keeps a running child whose standard error is read
 * only when waitForErr asks; its destructor kills the group and closes the kept descriptors.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace lab {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor, -1 when empty; it can be moved but not copied, since declaring the move
// constructor removes the implicit copy.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = other.release();
    return *this;
  }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
  Pipe() {
    int fds[2];
    // O_CLOEXEC closes every pipe end at exec except those dup2 copied onto 0–2, so the child
    // holds no stray write end that would keep the parent's reads from ever seeing the end.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("lab: no pipe");
    read = Fd(fds[0]);
    write = Fd(fds[1]);
  }
};

// The pointers aim into strings, so strings must outlive the result and stay unchanged; the
// trailing nullptr ends the list as exec requires.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

Fd openNamespace(const std::string& netns) {
  if (netns.empty()) return Fd();
  Fd fd(::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw std::runtime_error("lab: no network namespace " + netns);
  return fd;
}

// Child file descriptors: -1 leaves the parent's in place.
struct Redirects {
  int in = -1;
  int out = -1;
  int err = -1;
};

// fork rather than posix_spawn: the child must join the namespace and ask
// to die with its parent before it runs the program.
pid_t spawn(const std::string& netns, std::vector<std::string> argv, std::vector<std::string> env,
            const Redirects& redirects) {
  // Opened before the fork, so a missing namespace throws in the parent and the child only calls
  // setns on a ready descriptor.
  const Fd ns = openNamespace(netns);
  auto args = pointersTo(argv);
  auto envp = pointersTo(env);
  // Taken before the fork so the child can tell whether it was orphaned before PR_SET_PDEATHSIG
  // took effect.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) {
    // A group of its own, set on both sides of the fork so that neither
    // waits for the other: what it forks (a server's workers) goes with it.
    if (pid > 0) ::setpgid(pid, pid);
    return pid < 0 ? -1 : pid;
  }
  // Only async-signal-safe calls from here on.
  ::setpgid(0, 0);
  if (redirects.in >= 0) ::dup2(redirects.in, STDIN_FILENO);
  if (redirects.out >= 0) ::dup2(redirects.out, STDOUT_FILENO);
  if (redirects.err >= 0) ::dup2(redirects.err, STDERR_FILENO);
  if (ns.get() >= 0 && ::setns(ns.get(), CLONE_NEWNET) != 0) {
    constexpr char kMessage[] = "lab: cannot join the network namespace\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    ::_exit(126);
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that died before prctl ran sends no signal, so the child checks and leaves itself.
  if (::getppid() != parent) ::_exit(126);  // the parent was gone already
  ::execvpe(args[0], args.data(), envp.data());
  ::_exit(127);
}

std::vector<std::string> ourEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

// Appends what is readable on fd to text; false at its end.
bool readSome(int fd, std::string& text) {
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  // True on data or an interrupted read; false at end of file (0) or on any other error, which
  // closes that stream for the caller.
  return got > 0 || (got < 0 && errno == EINTR);
}

int waitedMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0: a negative poll timeout would wait forever.
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

// The whole group: a server's workers outlive a main process killed alone.
void killAndReap(pid_t pid) {
  // A negative pid signals the whole group; if that fails, the process alone is killed before it
  // is reaped.
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

Finished runToEnd(const std::vector<std::string>& argv, const std::string& input,
                  const std::string& netns, std::chrono::milliseconds patience) {
  Pipe in;
  Pipe out;
  Pipe err;
  const pid_t pid =
      spawn(netns, argv, ourEnvironment(), {in.read.get(), out.write.get(), err.write.get()});
  // The parent drops the child's ends, so end of file arrives once the child and its descendants
  // close theirs.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  Finished finished;
  if (pid < 0) return finished;
  // Rulesets and batches are far below a pipe's capacity.
  if (!input.empty() && ::write(in.write.get(), input.data(), input.size()) < 0) {
    finished.err = "lab: could not write the input";
  }
  // Closing the write end gives the child end of input.
  in.write.reset();

  const auto deadline = Clock::now() + patience;
  bool outOpen = true;
  bool errOpen = true;
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    // poll skips an entry whose descriptor is -1, so a closed stream is no longer watched.
    pollfd fds[2] = {{outOpen ? out.read.get() : -1, POLLIN, 0},
                     {errOpen ? err.read.get() : -1, POLLIN, 0}};
    if (::poll(fds, 2, waitedMs(deadline)) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) outOpen = readSome(out.read.get(), finished.out);
    if (fds[1].revents != 0) errOpen = readSome(err.read.get(), finished.err);
  }
  int status = 0;
  // Checked every 5 ms until the deadline; on timeout the group is killed and exitCode stays -1.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      killAndReap(pid);
      return finished;
    }
    std::this_thread::sleep_for(5ms);
  }
  finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return finished;
}

std::string runOrThrow(const std::vector<std::string>& argv, const std::string& input,
                       const std::string& netns) {
  Finished finished = runToEnd(argv, input, netns);
  if (finished.exitCode != 0) {
    std::string command;
    // The words joined by single spaces, as "nft -f -".
    for (const auto& arg : argv) command += (command.empty() ? "" : " ") + arg;
    throw std::runtime_error("lab: `" + command + "`" + (netns.empty() ? "" : " in " + netns) +
                             " failed (" + std::to_string(finished.exitCode) +
                             "): " + finished.err);
  }
  return finished.out;
}

Process::Process(const std::string& netns, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, Input input) {
  Pipe err;
  std::optional<Pipe> in;
  if (input == Input::kHeldOpen) in.emplace();
  // Standard output is not redirected, so it goes to the test's own.
  pid_ = spawn(netns, argv, env, {in ? in->read.get() : -1, -1, err.write.get()});
  err.write.reset();
  // Released so the descriptors outlive the Pipe; the destructor closes them.
  errFd_ = err.read.release();
  if (in) inFd_ = in->write.release();
}

Process::~Process() {
  if (pid_ > 0) killAndReap(pid_);
  if (errFd_ >= 0) ::close(errFd_);
  if (inFd_ >= 0) ::close(inFd_);
}

bool Process::waitForErr(const std::string& text, std::chrono::milliseconds patience,
                         std::size_t from) {
  const auto deadline = Clock::now() + patience;
  bool open = errFd_ >= 0;
  // Searching from from lets a caller wait for a later occurrence by passing the length err() had
  // before.
  while (err_.find(text, from) == std::string::npos) {
    if (!open || Clock::now() >= deadline) return false;
    pollfd readable{errFd_, POLLIN, 0};
    // A poll that times out or is interrupted leaves open unchanged, and the loop then checks the
    // deadline.
    if (::poll(&readable, 1, waitedMs(deadline)) > 0) open = readSome(errFd_, err_);
  }
  return true;
}

std::vector<std::string> environmentWithout(const std::vector<std::string>& names) {
  std::vector<std::string> env;
  for (auto& entry : ourEnvironment()) {
    bool named = false;
    // Matching name plus "=" keeps "PATH" from removing "PATHEXT=…".
    for (const auto& name : names) named = named || entry.starts_with(name + "=");
    if (!named) env.push_back(std::move(entry));
  }
  return env;
}

}  // namespace lab
