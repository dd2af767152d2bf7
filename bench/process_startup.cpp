#include "process_startup.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

extern char** environ;

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(10);

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// Our environment with the display replaced and Qt on its X11 platform.
std::vector<std::string> environmentFor(const std::string& display) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "DISPLAY=", 8) != 0 &&
        std::strncmp(*entry, "QT_QPA_PLATFORM=", 16) != 0) {
      env.emplace_back(*entry);
    }
  }
  env.push_back("DISPLAY=" + display);
  env.emplace_back("QT_QPA_PLATFORM=xcb");
  return env;
}

void stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Waits for a MapNotify of a top-level window; false after the deadline.
bool waitForMap(xcb_connection_t* connection, Clock::time_point deadline) {
  const int fd = xcb_get_file_descriptor(connection);
  while (Clock::now() < deadline) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                          reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect == 0;
      std::free(event);
      if (mapped) return true;
    }
    if (xcb_connection_has_error(connection) != 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0)));
  }
  return false;
}

}  // namespace

XvfbDisplay::XvfbDisplay() {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<std::string> args{"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                "1920x1080x24", "-nolisten",  "tcp", "-noreset"};
  auto argv = argvOf(args);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return;
  }
  serverPid_ = pid;
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  pollfd ready{pipeFds[0], POLLIN, 0};
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline && poll(&ready, 1, 100) >= 0) {
    char c = 0;
    if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
    if (read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(pipeFds[0]);
  if (!number.empty()) display_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  if (serverPid_ > 0) stop(serverPid_);
}

double medianStartupMs(const std::string& display, const std::vector<std::string>& command,
                       int runs) {
  // An empty name would reach for the display of our own environment.
  if (display.empty()) return 0;
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(display.c_str(), nullptr), &xcb_disconnect);
  if (xcb_connection_has_error(connection.get()) != 0) return 0;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection.get(), root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection.get());

  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    std::vector<std::string> args = command;
    std::vector<std::string> env = environmentFor(display);
    auto argv = argvOf(args);
    auto envp = argvOf(env);
    // What the last run's windows left is no sign of this one.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) std::free(event);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return 0;
    const bool mapped = waitForMap(connection.get(), start + kPatience);
    const auto end = Clock::now();
    stop(pid);
    if (!mapped) return 0;
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times.empty() ? 0 : times[times.size() / 2];
}

}  // namespace bench
