/*
 * Measures the peak memory of one window in a process of its own. The parent spawns its own
 * executable with --memory-child=<which> and reads its stdout through a pipe. The child builds one
 * of three windows, lets Qt run queued events, prints VmHWM from /proc/self/status and leaves at
 * once with _Exit.
 */
#include "peak_memory.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/main.h"
#include "plain_qt_window.h"
#include "ui/forms.h"

extern char** environ;

namespace bench {

namespace {

// The line reads like "VmHWM:   1234 kB"; std::stol skips the blanks and stops at " kB", so the
// result is the number in KiB, or 0 when no such line is found.
long vmHighWaterMark() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Ten rounds of processEvents let the events queued by show() run before the peak is read.
void settle() {
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

}  // namespace

int runMemoryChild(const std::string& which, int argc, char** argv) {
  if (which == "form1") {
    new ui::TApplication(argc, argv);  // becomes ui::Application
    ui::Application->CreateForm(Form1);
    Form1->Show();
    settle();
  } else if (which == "empty") {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Form1");
    // The same title and geometry as makePlainQtWindow, so "empty" differs from "plain" only by
    // its controls.
    window.setGeometry(2228, 272, 1305, 559);
    window.show();
    settle();
  } else if (which == "plain") {
    QApplication app(argc, argv);
    const auto window = makePlainQtWindow();
    settle();
    // The peak is printed inside this branch because `window` and `app` are destroyed once the
    // branch ends.
    std::printf("%ld\n", vmHighWaterMark());
    std::fflush(stdout);
    std::_Exit(0);
  } else {
    // An unknown kind exits with 2, which measurePeakMemory turns into 0.
    return 2;
  }
  // VmHWM is a high-water mark, so it still holds the peak of the "empty" window, whose locals are
  // already gone here.
  std::printf("%ld\n", vmHighWaterMark());
  std::fflush(stdout);
  // The peak is read; tearing down would only add noise to the exit.
  std::_Exit(0);
}

// The child's stdout is the pipe's write end. The parent closes its own copy, so the read sees
// end-of-file if the child dies without printing. It returns 0 when the pipe or spawn fails,
// nothing is read, or the child exits abnormally or with a non-zero code.
long measurePeakMemory(const char* self, const std::string& which) {
  int out[2];
  if (::pipe(out) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string flag = "--memory-child=" + which;
  char* args[] = {const_cast<char*>(self), const_cast<char*>(flag.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return 0;
  }
  // Zeroed, and at most 63 bytes are read, so strtol always finds a terminator.
  char text[64] = {};
  const auto n = ::read(out[0], text, sizeof text - 1);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return std::strtol(text, nullptr, 10);
}

}  // namespace bench
