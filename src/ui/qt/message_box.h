#pragma once
// The program's two error boxes: error icon, one OK button, application
// modal, plain text.

#include <QString>

class QWidget;

namespace ui::qt {

// Shows the box and returns after OK. Ctrl+C in it copies its caption, text
// and button the way the system's message boxes on the other platform do, so
// that a user can paste the error into a report.
void showErrorBox(QWidget* owner, const QString& caption, const QString& text);

}  // namespace ui::qt
