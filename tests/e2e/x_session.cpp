/*
 * Starts a private Xvfb, runs programs on it, and drives X command-line tools there. XSession's
 * constructor reads the display number Xvfb writes into a pipe; display_ then sets DISPLAY for
 * every child through environmentFor. run wraps each tool in timeout, collects its standard output
 * and reaps it. waitForWindow, hasWindow and clipboardOnceItMatches call run, and the two waiters
 * poll until kPatience passes. Process and XSession kill and reap their children in their
 * destructors if those are still running.
 */
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

// The pointers point into the strings of args, so args must outlive the result. spawn takes its
// vectors by value and keeps them alive while spawning; the trailing null ends the list as exec
// expects.
std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// Our environment with DISPLAY replaced and Qt left to pick its X11 platform.
std::vector<std::string> environmentFor(const std::string& display) {
  std::vector<std::string> env;
  // Drops any inherited DISPLAY and QT_QPA_PLATFORM. With an empty display, as for Xvfb, a bare
  // DISPLAY= is still appended.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "DISPLAY=", 8) != 0 &&
        std::strncmp(*entry, "QT_QPA_PLATFORM=", 16) != 0) {
      env.emplace_back(*entry);
    }
  }
  env.push_back("DISPLAY=" + display);
  return env;
}

pid_t spawn(std::vector<std::string> args, std::vector<std::string> env,
            const posix_spawn_file_actions_t* actions) {
  auto argv = argvOf(args);
  auto envp = argvOf(env);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0]. A pid of 0 stands for failure, which callers test with
  // pid > 0.
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return 0;
  return pid;
}

std::optional<int> reap(pid_t pid, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // waitpid with WNOHANG returns 0 while the child still runs; a child ended by a signal reports
    // -1.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A waitpid error, such as a pid that is already reaped, gives nullopt just as a timeout does.
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void killAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::string& display) {
  std::vector<std::string> command{program};
  command.insert(command.end(), args.begin(), args.end());
  pid_ = spawn(command, environmentFor(display), nullptr);
}

Process::~Process() {
  if (pid_ > 0) killAndReap(pid_);
}

std::optional<int> Process::waitForExit(std::chrono::milliseconds patience) {
  if (pid_ <= 0) return std::nullopt;
  const auto code = reap(pid_, patience);
  // The pid is cleared only once the child is reaped. After a timeout the destructor still kills
  // and reaps the child.
  if (code) pid_ = 0;
  return code;
}

XSession::XSession() {
  int fds[2];
  // O_CLOEXEC keeps the pipe ends from leaking into children; Xvfb gets the write end only through
  // the copy at fd 3.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Xvfb writes the display number it took to fd 3.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  serverPid_ = spawn(
      {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x900x24", "-nolisten", "tcp", "-noreset"},
      environmentFor(""), &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or the read below would never see end of file if Xvfb
  // dies.
  close(fds[1]);
  std::string number;
  pollfd readable{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Polls in 100 ms steps until a newline ends the number, Xvfb closes the pipe, the spawn failed,
  // or kPatience passes. For example, output "99\n" makes display_ ":99".
  while (serverPid_ > 0 && std::chrono::steady_clock::now() < deadline &&
         poll(&readable, 1, 100) >= 0) {
    // POLLHUP counts too, so that a closed pipe reads 0 and ends the loop.
    if ((readable.revents & (POLLIN | POLLHUP)) == 0) continue;
    char buffer[16];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  // Output with no newline, or an empty number, leaves display_ empty, and that empty display() is
  // how failure shows.
  if (const auto end = number.find('\n'); end != std::string::npos && end > 0) {
    display_ = ":" + number.substr(0, end);
  }
}

XSession::~XSession() {
  if (serverPid_ > 0) {
    // SIGTERM is sent first; SIGKILL follows only if Xvfb has not ended within kPatience.
    kill(serverPid_, SIGTERM);
    if (!reap(serverPid_, kPatience)) killAndReap(serverPid_);
  }
}

std::optional<std::string> XSession::run(const std::vector<std::string>& command) const {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // timeout gets kPatience in seconds (10), ends the tool after that, and then exits non-zero.
  std::vector<std::string> bounded{"timeout", std::to_string(kPatience.count())};
  bounded.insert(bounded.end(), command.begin(), command.end());
  const pid_t pid = spawn(bounded, environmentFor(display_), &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t got = 0;
  // Reads until end of file, which comes once the tool has closed its standard output. Only after
  // that is the child reaped.
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  if (pid <= 0) return std::nullopt;
  // Waits five seconds longer than timeout's own limit, so that timeout normally ends the tool
  // first.
  const auto code = reap(pid, kPatience + 5s);
  if (!code) killAndReap(pid);
  // A nullopt code compares unequal to 0, so a non-zero exit and a failed reap both give nullopt.
  if (code != 0) return std::nullopt;
  return output;
}

std::string XSession::waitForWindow(const std::string& namePattern) const {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto ids = run({"xdotool", "search", "--onlyvisible", "--name", namePattern})) {
      // Takes the first id from xdotool's one-per-line output; an empty first line counts as no
      // window.
      if (const auto end = ids->find('\n'); end != std::string::npos && end > 0) {
        return ids->substr(0, end);
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  return "";
}

bool XSession::hasWindow(const std::string& namePattern) const {
  const auto ids = run({"xdotool", "search", "--onlyvisible", "--name", namePattern});
  // A failed search and an empty output both count as no window.
  return ids && !ids->empty();
}

std::string XSession::clipboardOnceItMatches(const std::regex& pattern) const {
  std::string last;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    // A failed xclip read keeps the previous text, so last is what the clipboard held when it was
    // last read.
    if (auto text = run({"xclip", "-selection", "clipboard", "-o"})) last = *text;
    if (std::regex_match(last, pattern)) break;
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

}  // namespace e2e
