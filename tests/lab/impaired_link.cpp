#include "impaired_link.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lab {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 5s;

// "LR5", "RL100+20": one direction's value, as wirefilter reads it.
std::string directed(const char* direction, double value, int plus = 0) {
  std::ostringstream text;
  text << direction << value;
  if (plus > 0) text << '+' << plus;
  return text.str();
}

bool sameFile(int fd, const std::filesystem::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The lock at path, taken without waiting; -1 when someone holds it or the
// file went away between the open and the lock (removed by another sweep).
int tryLock(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path)) return fd;
  ::close(fd);
  return -1;
}

// What a dead owner may have left of the link at directory.
void clearLeftovers(const std::filesystem::path& directory) {
  for (const pid_t pid : linkProcesses(directory)) ::kill(pid, SIGKILL);
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

std::vector<std::string> argumentsOf(const std::filesystem::path& procEntry) {
  std::ifstream file(procEntry / "cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::istringstream split(all);
  for (std::string argument; std::getline(split, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

void waitFor(const auto& ready, const std::string& what) {
  const auto deadline = Clock::now() + kPatience;
  while (!ready()) {
    if (Clock::now() >= deadline) throw std::runtime_error("lab: " + what);
    std::this_thread::sleep_for(10ms);
  }
}

bool hasCarrier(const TapEnd& end) {
  const Finished shown = runToEnd({"ip", "-o", "link", "show", "dev", end.device}, "", end.netns);
  return shown.exitCode == 0 && shown.out.find("LOWER_UP") != std::string::npos;
}

// wirefilter's settings for the link, left (the hub, the router's side) to
// right (the server's tap) being upstream.
std::vector<std::string> wirefilterSettings(const LinkImpairment& impairment) {
  std::vector<std::string> settings;
  for (const auto& [direction, one] :
       {std::pair{"LR", impairment.upstream}, std::pair{"RL", impairment.downstream}}) {
    settings.insert(settings.end(), {"-l", directed(direction, one.lossPercent), "-d",
                                     directed(direction, one.delayMs, one.jitterMs)});
  }
  return settings;
}

std::string findReason() {
  // 127: not found in PATH.
  if (runToEnd({"vde_switch", "--version"}).exitCode == 127) {
    return "vde_switch is missing (package vde2)";
  }
  if (runToEnd({"wirefilter", "--help"}).exitCode == 127) {
    return "wirefilter is missing (package vde2)";
  }
  if (!std::filesystem::exists("/dev/net/tun")) return "no /dev/net/tun: the kernel has no taps";
  return "";
}

}  // namespace

const std::string& whyNoImpairedLink() {
  static const std::string reason = findReason();
  return reason;
}

LinkClaim::LinkClaim(const std::filesystem::path& base, const std::string& name)
    : lockPath_(base / (name + ".lock")), directory_(base / (name + ".link")) {
  std::filesystem::create_directories(base);
  // A sweep holds the lock of a file it found unlocked only while it removes
  // the file: then the file we locked is gone, and we make another. A live
  // lab of the same name cannot be: its namespaces would be ours.
  for (int attempt = 0; attempt < 10 && lockFd_ < 0; ++attempt) {
    const int fd = ::open(lockPath_.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) break;
    if (::flock(fd, LOCK_EX) == 0 && sameFile(fd, lockPath_)) {
      lockFd_ = fd;
    } else {
      ::close(fd);
    }
  }
  if (lockFd_ < 0) throw std::runtime_error("lab: cannot lock " + lockPath_.string());
  clearLeftovers(directory_);
  std::error_code error;
  if (!std::filesystem::create_directory(directory_, error)) {
    std::filesystem::remove(lockPath_, error);
    ::close(lockFd_);
    throw std::runtime_error("lab: cannot make " + directory_.string());
  }
}

LinkClaim::~LinkClaim() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
  std::filesystem::remove(lockPath_, ignored);
  ::close(lockFd_);
}

ImpairedLink::ImpairedLink(const std::string& name, const TapEnd& router, const TapEnd& server,
                           const LinkImpairment& impairment)
    : claim_(kLinkDirectory, name) {
  const std::string hubSocket = (directory() / "hub").string();
  const std::vector<std::string> env = environmentWithout({});
  hub_ = std::make_unique<Process>(
      router.netns,
      std::vector<std::string>{"vde_switch", "--hub", "--tap", router.device, "--sock", hubSocket},
      env, Process::Input::kHeldOpen);
  waitFor([&] { return std::filesystem::exists(directory() / "hub" / "ctl"); },
          "vde_switch made no control socket");

  std::vector<std::string> filter{"wirefilter", "-v", hubSocket + ":tap://" + server.device};
  const std::vector<std::string> settings = wirefilterSettings(impairment);
  filter.insert(filter.end(), settings.begin(), settings.end());
  filter_ = std::make_unique<Process>(server.netns, filter, env, Process::Input::kHeldOpen);
  if (!filter_->waitForErr("starting", kPatience)) {
    throw std::runtime_error("lab: wirefilter did not start: " + filter_->err());
  }
  waitFor([&] { return hasCarrier(router) && hasCarrier(server); },
          "the link's taps have no carrier");
}

// The programs end before their directory goes.
ImpairedLink::~ImpairedLink() {
  filter_.reset();
  hub_.reset();
}

void removeStaleLinks(const std::filesystem::path& base) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
    if (entry.path().extension() != ".lock") continue;
    const int fd = tryLock(entry.path());
    if (fd < 0) continue;  // its owner lives
    clearLeftovers(base / entry.path().stem().concat(".link"));
    std::filesystem::remove(entry.path(), error);
    ::close(fd);
  }
}

std::vector<pid_t> linkProcesses(const std::filesystem::path& directory) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> arguments = argumentsOf(entry.path());
    if (arguments.empty()) continue;
    const std::string program = std::filesystem::path(arguments[0]).filename();
    if (program != "vde_switch" && program != "wirefilter") continue;
    for (const auto& argument : arguments) {
      if (argument.find(directory.string() + "/") != std::string::npos) {
        found.push_back(static_cast<pid_t>(std::stol(pid)));
        break;
      }
    }
  }
  return found;
}

}  // namespace lab
