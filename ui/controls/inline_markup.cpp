/*
 * Turns text with tags in braces or angle brackets into a flat list of runs, and lays those runs
 * out or paints them. ParseMarkup walks the text once: ApplyTag handles the tags and updates the
 * MarkupState from which later text takes its colour, weight and link, and DecodeEntity handles
 * character references. Input that is not recognised stays in the text as typed. DrawMarkup works
 * on the parsed runs, so one parse can serve both measuring and painting.
 */
#include "ui/controls/inline_markup.h"

#include "ui/controls/markup_escape.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>

#include "ui/controls/skin_image.h"

namespace {

// What the open tags mean for the next character. colors is a stack whose top applies, and an
// invalid colour there stands for the caller's. links counts the links opened so far, while link
// is the open one or -1.
struct MarkupState {
  std::vector<QColor> colors;
  int boldDepth = 0;
  int link = -1;
  int links = 0;
};

void AppendText(std::vector<MarkupRun>& runs, const MarkupState& state, QChar c) {
  const QColor color = state.colors.empty() ? QColor() : state.colors.back();
  const bool bold = state.boldDepth > 0;
  // A character of the same style joins the last run, so a stretch is measured and drawn as a
  // whole and the two halves of a surrogate pair stay together.
  if (!runs.empty() && runs.back().kind == MarkupRun::Text && runs.back().color == color &&
      runs.back().bold == bold && runs.back().link == state.link) {
    runs.back().text += c;
    return;
  }
  MarkupRun run;
  run.text = c;
  run.color = color;
  run.bold = bold;
  run.link = state.link;
  runs.push_back(run);
}

// Applies one tag (the text between the brackets); false when it is no known tag.
bool ApplyTag(const QString& tag, std::vector<MarkupRun>& runs, MarkupState& state) {
  const QStringList words = tag.split(' ', Qt::SkipEmptyParts);
  if (words.isEmpty()) return false;
  const QString name = words[0];
  // The tag's word i as a number, or the fallback when it is missing or unreadable: "{i a.png}"
  // means one frame, index 0.
  auto number = [&](int i, int fallback) {
    bool ok = false;
    const int v = i < words.size() ? words[i].toInt(&ok) : fallback;
    return ok ? v : fallback;
  };
  if (name == QLatin1String("x")) {
    MarkupRun run;
    run.kind = MarkupRun::Gap;
    // Bounds keep the pen from moving back or far away: -3 becomes 0 and 5000 becomes 4096.
    run.value = qBound(0, number(1, 0), 4096);
    runs.push_back(run);
  } else if (name == QLatin1String("i") && words.size() >= 2) {
    MarkupRun run;
    run.kind = MarkupRun::Image;
    run.text = words[1];
    run.value = qBound(1, number(2, 1), 64);
    run.frame = number(3, 0);
    run.link = state.link;
    runs.push_back(run);
  } else if (name == QLatin1String("n")) {
    MarkupRun run;
    run.kind = MarkupRun::NewLine;
    runs.push_back(run);
  } else if (name == QLatin1String("c")) {
    QString value = words.size() > 1 ? words[1] : QString();
    if (value.startsWith('#')) value.remove(0, 1);
    bool ok = false;
    const uint argb = value.toUInt(&ok, 16);
    // Up to six digits carry no alpha, so opaque is added: FF0000 becomes 0xFFFF0000. Longer
    // values bring their own alpha in front.
    QColor color = QColor::fromRgba(value.size() <= 6 ? (0xFF000000u | argb) : argb);
    // An unreadable colour is still pushed, so that its closing tag does not remove the colour of
    // an outer one.
    state.colors.push_back(ok ? color : QColor());
  } else if (name == QLatin1String("/c") || name == QLatin1String("/span") || name == QLatin1String("/font")) {
    if (!state.colors.empty()) state.colors.pop_back();
  } else if (name == QLatin1String("span") || name == QLatin1String("font")) {
    // The rich-text colour of a cell: <span style="color:#RRGGBB">, <font color="#RRGGBB">.
    static const QRegularExpression colorPattern(QStringLiteral("color\\s*[:=]\\s*\"?#([0-9A-Fa-f]{6,8})"));
    const auto m = colorPattern.match(tag);
    // A tag without a colour pushes an invalid one for the same balance with its closing tag.
    state.colors.push_back(m.hasMatch() ? QColor::fromRgba(m.captured(1).size() == 6 ? (0xFF000000u | m.captured(1).toUInt(nullptr, 16))
                                                                                    : m.captured(1).toUInt(nullptr, 16))
                                        : QColor());
  } else if (name == QLatin1String("br") || name == QLatin1String("br/")) {
    MarkupRun run;
    run.kind = MarkupRun::NewLine;
    runs.push_back(run);
  } else if (name == QLatin1String("b")) {
    ++state.boldDepth;
  } else if (name == QLatin1String("/b")) {
    // A stray closing tag leaves the depth at 0, so a later "{b}" still works.
    state.boldDepth = qMax(0, state.boldDepth - 1);
  } else if (name == QLatin1String("a")) {
    // Links do not nest: an inner one takes over, and the first closing tag ends linking. Numbers
    // follow the order of opening, from 0.
    state.link = state.links++;
  } else if (name == QLatin1String("/a")) {
    state.link = -1;
  } else if (name == QLatin1String("f") || name == QLatin1String("/f") || name == QLatin1String("u") ||
             name == QLatin1String("/u") || name == QLatin1String("p") || name == QLatin1String("/p")) {
    // Font indices and paragraphs: drawn in the control's font.
  } else {
    return false;
  }
  return true;
}

// "&amp;", "&lt;", "&gt;", "&quot;", "&#123;", "&#x7B;" as their character; any other "&" is
// itself. Gives how many characters after the "&" were taken.
int DecodeEntity(const QString& markup, int at, std::vector<MarkupRun>& runs, const MarkupState& state) {
  const int end = markup.indexOf(';', at + 1);
  // A semicolon further off is taken as unrelated. The longest valid hexadecimal form without
  // leading zeros, "&#x10FFFF;", has it at distance 9.
  if (end < 0 || end - at > 10) {
    AppendText(runs, state, '&');
    return 0;
  }
  const QString name = markup.mid(at + 1, end - at - 1);
  char32_t code = 0;
  if (name == QLatin1String("amp")) code = '&';
  else if (name == QLatin1String("lt")) code = '<';
  else if (name == QLatin1String("gt")) code = '>';
  else if (name == QLatin1String("quot")) code = '"';
  else if (name == QLatin1String("apos")) code = '\'';
  else if (name.startsWith('#')) {
    bool ok = false;
    const uint value = name.startsWith(QLatin1String("#x")) || name.startsWith(QLatin1String("#X")) ? name.mid(2).toUInt(&ok, 16)
                                                                                                : name.mid(1).toUInt(&ok, 10);
    // Zero, surrogates and values beyond Unicode leave code at 0, so the reference stays as typed.
    if (ok && value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) code = value;
  }
  if (code == 0) {
    AppendText(runs, state, '&');
    return 0;
  }
  for (QChar ch : QString::fromUcs4(&code, 1)) AppendText(runs, state, ch);
  // Brings the caller's index onto the semicolon, and its loop then steps past it: "&lt;" at 0
  // gives 3.
  return end - at;
}

}  // namespace

std::vector<MarkupRun> ParseMarkup(const QString& markup) {
  std::vector<MarkupRun> runs;
  MarkupState state;
  for (int i = 0; i < markup.size(); ++i) {
    const QChar c = markup[i];
    if (c == '&') {
      // Decoded characters go straight into the runs and are not read again as markup, so
      // "&lt;b&gt;" shows as "<b>" and does not switch to bold.
      i += DecodeEntity(markup, i, runs, state);
      continue;
    }
    if (c != '{' && c != '<') {
      AppendText(runs, state, c);
      continue;
    }
    const QChar close = c == '{' ? '}' : '>';
    const int end = markup.indexOf(close, i + 1);
    // When the tag is unclosed or unknown, only the bracket itself becomes text. Reading goes on
    // right behind it, so tags further on still count.
    if (end < 0 || !ApplyTag(markup.mid(i + 1, end - i - 1), runs, state)) {
      AppendText(runs, state, c);
      continue;
    }
    i = end;
  }
  return runs;
}

QString EscapeMarkup(const QString& text) {
  return QString::fromStdString(EscapeMarkupText(text.toStdString()));
}

QString MarkupPlainText(const QString& markup) {
  QString out;
  for (const MarkupRun& run : ParseMarkup(markup)) {
    // Gaps and pictures add nothing, not even a space.
    if (run.kind == MarkupRun::Text) out += run.text;
    else if (run.kind == MarkupRun::NewLine) out += '\n';
  }
  return out;
}

MarkupLayout DrawMarkup(QPainter* painter, const QRect& rect, const std::vector<MarkupRun>& runs,
                        const QFont& font, const QColor& color, Qt::Alignment alignment) {
  MarkupLayout layout;
  QFont boldFont = font;
  boldFont.setBold(true);
  const QFontMetrics metrics(font);
  int lines = 1;
  for (const MarkupRun& run : runs) lines += run.kind == MarkupRun::NewLine;
  const int lineHeight = metrics.height();
  int top = rect.top();
  // Two lines of 15 in a height of 40 start (40 - 30) / 2 = 5 below the top. Text taller than the
  // rectangle starts above it and is clipped.
  if (alignment & Qt::AlignVCenter) top = rect.top() + (rect.height() - lines * lineHeight) / 2;
  else if (alignment & Qt::AlignBottom) top = rect.bottom() + 1 - lines * lineHeight;
  int x = rect.left();
  if (painter) {
    painter->save();
    painter->setClipRect(rect, Qt::IntersectClip);
  }
  auto noteLink = [&](int link, const QRect& r) {
    if (link < 0) return;
    // Grows the list up to this link, so a link without runs before it keeps an empty rectangle
    // and the indexes still match.
    if (static_cast<int>(layout.linkRects.size()) <= link) layout.linkRects.resize(link + 1);
    layout.linkRects[link] = layout.linkRects[link].united(r);
  };
  for (const MarkupRun& run : runs) {
    switch (run.kind) {
      case MarkupRun::Gap:
        x += run.value;
        break;
      case MarkupRun::NewLine:
        x = rect.left();
        top += lineHeight;
        break;
      case MarkupRun::Image: {
        const QPixmap frame = SkinPixmapFrame(LoadSkinPixmap(run.text), run.value, run.frame);
        // A picture that gives no frame takes no room.
        if (frame.isNull()) break;
        const QSize size = frame.deviceIndependentSize().toSize();
        const int y = top + (lineHeight - size.height()) / 2;
        const QRect r(QPoint(x, y), size);
        if (painter) painter->drawPixmap(r.topLeft(), frame);
        noteLink(run.link, r);
        x += size.width();
        break;
      }
      case MarkupRun::Text: {
        const QFont& f = run.bold ? boldFont : font;
        const QFontMetrics m(f);
        const int width = m.horizontalAdvance(run.text);
        const QRect r(x, top, width, lineHeight);
        // QRect::right() is left + width - 1, so the 1 is added to get the real edge. With the
        // edge at 100 and x at 80, a text 30 wide is shortened to 20.
        const QString shown = x + width > rect.right() + 1
                                  ? m.elidedText(run.text, Qt::ElideRight, rect.right() + 1 - x)
                                  : run.text;
        if (painter) {
          painter->setFont(f);
          painter->setPen(run.color.isValid() ? run.color : color);
          painter->drawText(r.adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignVCenter, shown);
        }
        noteLink(run.link, r);
        // Moves on by the full width even when the text was shortened, so the layout does not
        // depend on the cut and later runs on the line fall outside the clip.
        x += width;
        break;
      }
    }
  }
  if (painter) painter->restore();
  layout.width = x - rect.left();
  return layout;
}
