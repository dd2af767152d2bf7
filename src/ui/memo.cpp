/*
 * Appends a line to a memo, built from its current text.
 */
#include "ui/forms.h"
#include "ui/texts.h"

namespace ui {

void TMemoLines::Add(const std::string& text) {
  memo_.insertAtEnd(memoInsertion(memo_.Text(), text));
}

}  // namespace ui
