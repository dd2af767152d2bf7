// TMemo on Qt: a plain-text editor with the multi-line edit control's
// defaults.
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include "ui/qt/impl.h"
#include "ui/qt/latin1_text.h"
#include "ui/texts.h"

namespace ui {

QPlainTextEdit* TMemo::Impl::edit() const { return static_cast<QPlainTextEdit*>(widget.data()); }

TMemo::TMemo(TForm* owner, const MemoSpec& stored)
    : TControl(owner, stored.Bounds, stored.TabOrder), impl_(std::make_unique<Impl>()) {
  auto* edit = new QPlainTextEdit(owner->impl()->window());
  impl_->widget = edit;
  setControlImpl(impl_.get());
  edit->setFocusPolicy(Qt::StrongFocus);
  edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setTabChangesFocus(true);
  edit->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  edit->document()->setDocumentMargin(2);
  owner->impl()->adopt(*this);
}

TMemo::~TMemo() { delete impl_->widget.data(); }

// The raw text: toPlainText() would turn byte 0xA0 (no-break space) into a
// space.
std::string TMemo::Text() const { return qt::toBytes(impl_->edit()->document()->toRawText()); }

void TMemo::insertAtEnd(const std::string& bytes) {
  QPlainTextEdit& edit = *impl_->edit();
  QTextDocument& document = *edit.document();
  QTextCursor cursor(&document);
  cursor.movePosition(QTextCursor::End);
  // Switching undo off for the insertion also empties the undo stack, as the
  // edit control's one-level undo is emptied.
  document.setUndoRedoEnabled(false);
  cursor.insertText(qt::fromBytes(cutAtZero(bytes)));
  document.setUndoRedoEnabled(true);
  edit.setTextCursor(cursor);
  edit.ensureCursorVisible();
}

}  // namespace ui
