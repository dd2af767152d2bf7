/*
 * Shows a modal critical box with one OK button; Ctrl+C in it copies the caption, text and button
 * label, framed by dashed rules.
 */
#include "ui/qt/message_box.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QShortcut>

namespace ui::qt {

void showErrorBox(QWidget* owner, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  QAbstractButton* ok = box.button(QMessageBox::Ok);
  // An empty icon leaves the OK button with its label only.
  ok->setIcon(QIcon());
  const QShortcut copy(QKeySequence::Copy, &box, [&box, ok] {
    const QString rule = QStringLiteral("---------------------------\n");
    // remove('&') drops mnemonic markers from the button label in the copied text.
    QGuiApplication::clipboard()->setText(rule + box.windowTitle() + '\n' + rule + box.text() +
                                          '\n' + rule + ok->text().remove('&') + '\n' + rule);
  });
  box.exec();
}

}  // namespace ui::qt
