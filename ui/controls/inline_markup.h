#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <vector>

class QPainter;

// The inline markup of cell and label texts: "{x 5}" or "<x 5>" (a gap of 5 pixels),
// "{i file.png 2 1}" (frame 1 of a two-frame picture), "{c #RRGGBB}...{/c}", "{b}...{/b}",
// "{a}...{/a}" (a link), "{f n}...{/f}" (font index: drawn in the control's font), "{n}" (new
// line), and the rich-text forms the windows also write: <span style="color:#RRGGBB">, <b>,
// <br> and the character references &amp; &lt; &gt; &quot; &#123;. Texts from a disk or the
// system are escaped into character references (EscapeMarkup, over the plain
// EscapeMarkupText of markup_escape.h) before they are placed in markup.
struct MarkupRun {
  enum Kind { Text, Gap, Image, NewLine } kind = Text;
  QString text;      // Text: the characters; Image: the file
  int value = 0;     // Gap: pixels; Image: frame count
  int frame = 0;     // Image: frame index
  QColor color;      // Text: invalid = the caller's colour
  bool bold = false;
  int link = -1;     // index of the link the run belongs to, -1 for none
};

std::vector<MarkupRun> ParseMarkup(const QString& markup);
QString EscapeMarkup(const QString& text);
// The text of the runs without markup (for tool tips, accessibility and tests).
QString MarkupPlainText(const QString& markup);

struct MarkupLayout {
  std::vector<QRect> linkRects;  // one per link, united over its runs
  int width = 0;
};

// Draws the runs into rect on one line (a new line starts a line below), vertically placed
// by `alignment`, and clips at the rectangle; gives the link rectangles. Without a painter it
// only lays the runs out.
MarkupLayout DrawMarkup(QPainter* painter, const QRect& rect, const std::vector<MarkupRun>& runs,
                        const QFont& font, const QColor& color, Qt::Alignment alignment);
