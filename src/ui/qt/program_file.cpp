/*
 * Resolves /proc/self/exe to the program's absolute path, or returns the fallback when that fails.
 */
#include "ui/qt/program_file.h"

#include <climits>
#include <cstdlib>

namespace ui::qt {

std::string programFilePath(const std::string& fallback) {
  char path[PATH_MAX];
  if (realpath("/proc/self/exe", path) == nullptr) return fallback;
  return path;
}

}  // namespace ui::qt
