#pragma once
// What an exception that escaped start-up tells about itself, for the
// start-up failure box of either backend.

#include <string>

namespace ui {

struct StartupFailure {
  std::string className;
  std::string message;
  const void* address = nullptr;  // where it was raised; null when unknown
};

// The exception being handled. Only the program's own exceptions know where
// they were raised; others give their demangled type name.
StartupFailure currentStartupFailure();

}  // namespace ui
