#pragma once
// Disables the thread's other top-level windows while a message box is up:
// the box itself disables only its owner.

#include <windows.h>

#include <vector>

namespace ui::win32 {

class TaskWindowsDisabled {
 public:
  explicit TaskWindowsDisabled(HWND except);
  ~TaskWindowsDisabled();
  TaskWindowsDisabled(const TaskWindowsDisabled&) = delete;
  TaskWindowsDisabled& operator=(const TaskWindowsDisabled&) = delete;

 private:
  static BOOL CALLBACK collect(HWND window, LPARAM data);
  HWND except_;
  std::vector<HWND> disabled_;
};

}  // namespace ui::win32
