/*
 * Starts the built responder as a child process with its stdout and stderr on non-blocking pipes,
 * reads its stderr until it reports its ports, and later signals it and drains both pipes until it
 * exits. spawn serves both runResponder and ResponderProcess. collect and reap share one deadline,
 * so collecting output and waiting for the exit together take at most kPatience before a SIGKILL.
 * httpGet and scrapeUntil read the metrics port over loopback TCP, and lastLine picks out the
 * summary line a stopped responder writes last.
 */
#include "responder_process.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>

namespace responder_test {

namespace {

using Clock = std::chrono::steady_clock;
// Bounds collecting and reaping together, since both use the one deadline made from it.
constexpr std::chrono::seconds kPatience{10};

// All -1 when the pipes could not be made; the fork is then never tried.
struct Spawned {
  pid_t pid = -1;
  int outFd = -1;
  int errFd = -1;
};

// Everything execve needs is built before fork, so the child only redirects, optionally writes the
// cgroup file, and execs.
Spawned spawn(const std::vector<std::string>& args, const Launch& launch) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  // Applied to the write end; a failure leaves the default size.
  if (launch.errPipeBytes > 0) fcntl(err[1], F_SETPIPE_SZ, launch.errPipeBytes);
  // The test's own variables first: the first of two equal names wins.
  std::vector<std::string> env = launch.env;
  struct stat errStatus {};
  // The device and inode of stderr's write end, which the child inherits as its stderr.
  if (launch.stderrIsJournal && fstat(err[1], &errStatus) == 0) {
    env.push_back("JOURNAL_STREAM=" + std::to_string(errStatus.st_dev) + ":" +
                  std::to_string(errStatus.st_ino));
  }
  // The pointers refer to env's strings and environ. env outlives execve because the child execs
  // inside this call.
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& variable : env) envp.push_back(variable.data());
  for (char** variable = environ; *variable != nullptr; ++variable) envp.push_back(*variable);
  envp.push_back(nullptr);
  std::vector<char*> argv;
  std::string program = RESPONDER_PATH;
  argv.push_back(program.data());
  // Tests run side by side: unless a test says which media port, any free
  // one rather than 5004 for all of them.
  std::vector<std::string> copies = args;
  // Prepended, so the added pair comes before the test's own arguments.
  if (std::find(args.begin(), args.end(), "--media-port") == args.end()) {
    copies.insert(copies.begin(), {"--media-port", "0"});
  }
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // dup2's copies lose O_CLOEXEC, so the pipes stay open as stdout and stderr across execve
    // while the originals close.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (!launch.cgroupProcs.empty()) {
      // "0" is the writer itself; nothing else is safe to make after fork.
      const int procs = open(launch.cgroupProcs.c_str(), O_WRONLY | O_CLOEXEC);
      // 126 (cgroup join failed) and 127 (execve failed) reach the test as exitCode through reap.
      if (procs < 0 || write(procs, "0", 1) != 1) _exit(126);
      close(procs);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent drops its write ends, so a read sees end of file once the child's copies close.
  close(out[1]);
  close(err[1]);
  // Non-blocking, so a read after poll cannot stall past the deadline.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  return {pid, out[0], err[0]};
}

// Reads both pipes until `done` says so, both reach their end, or the
// deadline passes. Returns true unless the deadline passed.
template <typename Done>
bool collect(int outFd, int errFd, std::string& out, std::string& err, Clock::time_point deadline,
             Done done) {
  // A negative fd counts as closed, and poll ignores negative entries.
  bool outOpen = outFd >= 0;
  bool errOpen = errFd >= 0;
  while ((outOpen || errOpen) && !done()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{outOpen ? outFd : -1, POLLIN, 0}, {errOpen ? errFd : -1, POLLIN, 0}};
    // The poll result is not checked. A timeout or error leaves revents at 0, and the loop tests
    // the deadline again.
    poll(fds, 2, static_cast<int>(left));
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      // A return of 0 (end of file, or after POLLHUP) closes that side. -1, such as EAGAIN, leaves
      // it open for another try.
      const ssize_t size = read(fds[i].fd, buffer, sizeof buffer);
      if (size > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(size));
      } else if (size == 0) {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  return true;
}

// Checks every 10 ms without blocking. Past the deadline it kills and reaps the child and returns
// -1, as it also does for a child that died by a signal.
int reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Finished runResponder(const std::vector<std::string>& args, const Launch& launch) {
  const Spawned child = spawn(args, launch);
  Finished finished;
  const auto deadline = Clock::now() + kPatience;
  // No done condition, so it reads until both pipes close or the deadline passes.
  collect(child.outFd, child.errFd, finished.out, finished.err, deadline, [] { return false; });
  finished.exitCode = reap(child.pid, deadline);
  close(child.outFd);
  close(child.errFd);
  return finished;
}

ResponderProcess::ResponderProcess(const std::vector<std::string>& args, const Launch& launch) {
  const Spawned child = spawn(args, launch);
  pid_ = child.pid;
  outFd_ = child.outFd;
  errFd_ = child.errFd;
  std::string out;
  const std::regex listening("listening on [^,]*:([0-9]+),");
  std::smatch match;
  // Searches the whole of err_ again after each read.
  collect(-1, errFd_, out, err_, Clock::now() + kPatience,
          [&] { return std::regex_search(err_, match, listening); });
  // Searched again because collect can also stop at the deadline or on a closed pipe without a
  // match.
  if (std::regex_search(err_, match, listening))
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
  // Media and metrics ports are found only if their text arrived by the time the listening line
  // did.
  const std::regex media("media on [^,]*:([0-9]+),");
  if (std::regex_search(err_, match, media))
    mediaPort_ = static_cast<std::uint16_t>(std::stoi(match[1]));
  // The greedy .* takes the last ":digits" before a line end.
  const std::regex metrics("metrics on .*:([0-9]+)\n");
  if (std::regex_search(err_, match, metrics))
    metricsPort_ = static_cast<std::uint16_t>(std::stoi(match[1]));
}

// Kills outright unless stop already reaped the child and set pid_ to -1.
ResponderProcess::~ResponderProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

// stol skips the spaces after the colon and stops at " kB". The result is -1 when the field or the
// process's status file is absent.
long ResponderProcess::memoryKiB(const char* field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// errno is read straight after kill, before anything can change it.
int ResponderProcess::signal(int number) const { return kill(pid_, number) == 0 ? 0 : errno; }

// err starts with what the constructor already read, so lastLine sees all of stderr. pid_ becomes
// -1, so the destructor does not signal a reaped pid; it still closes the pipes.
Finished ResponderProcess::stop(int signal) {
  Finished finished;
  finished.err = err_;
  kill(pid_, signal);
  const auto deadline = Clock::now() + kPatience;
  collect(outFd_, errFd_, finished.out, finished.err, deadline, [] { return false; });
  finished.exitCode = reap(pid_, deadline);
  pid_ = -1;
  return finished;
}

// A failed socket makes connect fail, so the answer is "". HTTP/1.0 lets the server close after
// its response, and reading ends at that close, on an error, or after 5 s of silence. MSG_NOSIGNAL
// keeps a closed peer from raising SIGPIPE.
std::string httpGet(std::uint16_t port, const std::string& path) {
  constexpr int kWaitMs = 5000;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      pollfd ready{fd, POLLIN, 0};
      while (poll(&ready, 1, kWaitMs) == 1) {
        const ssize_t size = recv(fd, buffer, sizeof buffer, 0);
        if (size <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(size));
      }
    }
  }
  close(fd);
  return answer;
}

// Scrapes at least once, then every 100 ms until the deadline. The last answer is returned even
// without line.
std::string scrapeUntil(std::uint16_t port, const std::string& line) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  std::string scraped = httpGet(port, "/metrics");
  while (scraped.find(line) == std::string::npos && Clock::now() < deadline) {
    usleep(100000);
    scraped = httpGet(port, "/metrics");
  }
  return scraped;
}

// Trailing line ends go first, so "a\nb\n\n" gives "b". Text with no line end is returned whole.
std::string lastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const auto start = trimmed.rfind('\n');
  return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

}  // namespace responder_test
