/*
 * Builds and takes down a harmful link: a vde_switch hub on the router's tap, joined through
 * wirefilter to the server's tap, each started in its own namespace with input held open. The
 * constructor keeps a strict order: hub, then its control socket, then wirefilter and its start
 * message, then carrier on both taps, each wait throwing after kPatience. The directory member is
 * made first and removed after both programs end. The sweep functions find programs by their /proc
 * command lines, so leftovers are found even with no live ImpairedLink.
 */
#include "impaired_link.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace lab {

namespace {

using Clock = std::chrono::steady_clock;

// Each wait in this file gives up after this long, throwing.
constexpr auto kPatience = 5s;

// "LR5", "RL100+20": one direction's value, as wirefilter reads it.
std::string directed(const char* direction, double value, int plus = 0) {
  std::ostringstream text;
  text << direction << value;
  // Jitter is written only when positive: ("LR", 300) gives "LR300", ("RL", 300, 20) gives
  // "RL300+20".
  if (plus > 0) text << '+' << plus;
  return text.str();
}

}  // namespace

// With read(2), not a stream: a stream throws when a read fails, as it does
// for a process that exits while its cmdline is read (ESRCH).
std::vector<std::string> argumentsOf(const std::filesystem::path& procEntry) {
  const int fd = ::open((procEntry / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string all;
  char buffer[4096];
  ssize_t size = 0;
  while ((size = ::read(fd, buffer, sizeof buffer)) > 0)
    all.append(buffer, static_cast<std::size_t>(size));
  ::close(fd);
  // A failed read ends the loop with size -1; whatever was read before it is dropped.
  if (size < 0) return {};
  std::vector<std::string> arguments;
  std::istringstream split(all);
  // cmdline separates arguments with NUL bytes; the trailing NUL leaves no empty last argument,
  // since getline then extracts nothing and fails.
  for (std::string argument; std::getline(split, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

namespace {

void waitFor(const auto& ready, const std::string& what) {
  const auto deadline = Clock::now() + kPatience;
  while (!ready()) {
    if (Clock::now() >= deadline) throw std::runtime_error("lab: " + what);
    std::this_thread::sleep_for(10ms);
  }
}

bool hasCarrier(const TapEnd& end) {
  const Finished shown = runToEnd({"ip", "-o", "link", "show", "dev", end.device}, "", end.netns);
  // A failed ip call, as for a device not yet there, counts as no carrier.
  return shown.exitCode == 0 && shown.out.find("LOWER_UP") != std::string::npos;
}

// wirefilter's settings for the link, left (the hub, the router's side) to
// right (the server's tap) being upstream.
std::vector<std::string> wirefilterSettings(const LinkImpairment& impairment) {
  std::vector<std::string> settings;
  // Each direction adds a loss and a delay pair; bothWays({.lossPercent = 20}) gives -l LR20 -d
  // LR0 -l RL20 -d RL0.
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
  // Found once per process; later calls return the same text.
  static const std::string reason = findReason();
  return reason;
}

ImpairedLink::Directory::Directory(std::filesystem::path made) : path(std::move(made)) {
  // create_directory returns false for an existing path, so a leftover directory throws instead of
  // being shared.
  if (!std::filesystem::create_directory(path)) {
    throw std::runtime_error("lab: " + path.string() + " is there already");
  }
}

ImpairedLink::Directory::~Directory() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

ImpairedLink::ImpairedLink(const std::filesystem::path& sockets, const TapEnd& router,
                           const TapEnd& server, const LinkImpairment& impairment)
    : directory_(sockets) {
  const std::string hubSocket = (directory() / "hub").string();
  const std::vector<std::string> env = environmentWithout({});
  hub_ = std::make_unique<Process>(
      router.netns,
      std::vector<std::string>{"vde_switch", "--hub", "--tap", router.device, "--sock", hubSocket},
      env, Process::Input::kHeldOpen);
  // wirefilter connects to hubSocket, so the hub must have made its control socket first.
  waitFor([&] { return std::filesystem::exists(directory() / "hub" / "ctl"); },
          "vde_switch made no control socket");

  std::vector<std::string> filter{"wirefilter", "-v", hubSocket + ":tap://" + server.device};
  const std::vector<std::string> settings = wirefilterSettings(impairment);
  filter.insert(filter.end(), settings.begin(), settings.end());
  filter_ = std::make_unique<Process>(server.netns, filter, env, Process::Input::kHeldOpen);
  // wirefilter runs with -v; its error output saying "starting" is taken as running, and otherwise
  // that output goes into the exception.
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

void removeLinkLeftovers(const std::filesystem::path& directory) {
  for (const pid_t pid : linkProcesses(directory)) ::kill(pid, SIGKILL);
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

std::vector<pid_t> linkProcesses(const std::filesystem::path& directory) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    // Only entries named by digits alone are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> arguments = argumentsOf(entry.path());
    if (arguments.empty()) continue;
    const std::string program = std::filesystem::path(arguments[0]).filename();
    if (program != "vde_switch" && program != "wirefilter") continue;
    for (const auto& argument : arguments) {
      // The trailing "/" keeps "/x/a.link" from matching "/x/a.link2/hub".
      if (argument.find(directory.string() + "/") != std::string::npos) {
        found.push_back(static_cast<pid_t>(std::stol(pid)));
        break;
      }
    }
  }
  return found;
}

}  // namespace lab
