#pragma once

#include <QString>
#include <Qt>

class QLabel;

// Shows `text` in `label` so that nothing of it is cut off at the label's edge: a one-line label
// shortens it with "…" (by `mode`) to its width; a word-wrapped label keeps its lines and
// shortens only the words wider than a line. The cut falls between whole characters. When
// anything is shortened the whole text is the label's tooltip. The label fits the text again
// whenever it is resized, and its width no longer follows the text's.
void SetElidedText(QLabel* label, const QString& text, Qt::TextElideMode mode = Qt::ElideMiddle);

// The text last given to SetElidedText (the label's own text for any other label).
QString ElidedLabelFullText(const QLabel* label);
