/*
 * Shows a text shortened to its label's width. The full text and the elide mode are kept as
 * dynamic properties on the label, and Fit() computes the shown text from them again after a
 * resize or font change. The label's own text may therefore be the shortened one;
 * ElidedLabelFullText() returns the whole.
 */
#include "ui/controls/elided_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>

namespace {

const char kFullText[] = "corvFullText";
const char kElideMode[] = "corvElideMode";

// For wrapping labels: each run without spaces is measured alone, as a line can break only between
// them. At width 100 a word of 140 is elided and one of 60 stays; the spaces are copied unchanged.
QString ElideLongWords(const QFontMetrics& metrics, const QString& text, int width, Qt::TextElideMode mode) {
  static const QRegularExpression word(QStringLiteral("\\S+"));
  QString shown;
  qsizetype done = 0;
  for (auto it = word.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    shown += text.mid(done, m.capturedStart() - done);
    const QString token = m.captured();
    shown += metrics.horizontalAdvance(token) > width ? metrics.elidedText(token, mode, width) : token;
    done = m.capturedEnd();
  }
  return shown + text.mid(done);
}

void Fit(QLabel* label) {
  const QString text = label->property(kFullText).toString();
  const auto mode = static_cast<Qt::TextElideMode>(label->property(kElideMode).toInt());
  // The margin counts on both sides: a contents width of 200 with margin 4 leaves 192.
  const int width = label->contentsRect().width() - 2 * qMax(label->margin(), 0);
  QString shown = text;
  // A label not yet laid out may have no width; it takes the full text until a resize fits it.
  if (width > 0) {
    const QFontMetrics metrics = label->fontMetrics();
    shown = label->wordWrap() ? ElideLongWords(metrics, text, width, mode)
                              : metrics.elidedText(text, mode, width);
  }
  // Only a shortened text gets a tool tip, and an earlier one is cleared once everything fits.
  label->setToolTip(shown == text ? QString() : text);
  label->setText(shown);
}

// Fits the label's text again after each resize.
class ElisionFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)
      Fit(static_cast<QLabel*>(watched));
    return false;
  }
};

}  // namespace

void SetElidedText(QLabel* label, const QString& text, Qt::TextElideMode mode) {
  if (label == nullptr) return;
  if (label->findChild<ElisionFilter*>(QString(), Qt::FindDirectChildrenOnly) == nullptr) {
    label->setTextFormat(Qt::PlainText);
    QSizePolicy policy = label->sizePolicy();
    // Otherwise the text's own width would feed back into the layout and keep the label from
    // shrinking.
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
    label->installEventFilter(new ElisionFilter(label));
  }
  // Both properties must be set before Fit(), which reads them.
  label->setProperty(kFullText, text);
  label->setProperty(kElideMode, static_cast<int>(mode));
  Fit(label);
}

QString ElidedLabelFullText(const QLabel* label) {
  if (label == nullptr) return {};
  const QVariant full = label->property(kFullText);
  return full.isValid() ? full.toString() : label->text();
}
