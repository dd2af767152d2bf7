#pragma once
// Creating the QApplication, which connects to the display.

#include <QApplication>
#include <memory>

namespace ui::qt {

// Qt ends the process with a fatal message and a core dump when no display
// can be opened. This prints one line on stderr instead and exits with
// code 1. Messages Qt logs while connecting are held back until it succeeded.
std::unique_ptr<QApplication> connectToDisplay(int& argc, char** argv);

}  // namespace ui::qt
