#pragma once
// The main window's controls made directly with Qt: the same widgets at the
// same places, with none of the program's own layers. It shows what the
// program's window costs over what the toolkit needs for the same window.

#include <QWidget>
#include <memory>

namespace bench {

std::unique_ptr<QWidget> makePlainQtWindow();

}  // namespace bench
