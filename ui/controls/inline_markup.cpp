#include "ui/controls/inline_markup.h"

#include <QFontMetrics>
#include <QPainter>

#include "ui/controls/skin_image.h"

namespace {

struct MarkupState {
  std::vector<QColor> colors;
  int boldDepth = 0;
  int link = -1;
  int links = 0;
};

void AppendText(std::vector<MarkupRun>& runs, const MarkupState& state, QChar c) {
  const QColor color = state.colors.empty() ? QColor() : state.colors.back();
  const bool bold = state.boldDepth > 0;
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
  auto number = [&](int i, int fallback) {
    bool ok = false;
    const int v = i < words.size() ? words[i].toInt(&ok) : fallback;
    return ok ? v : fallback;
  };
  if (name == QLatin1String("x")) {
    MarkupRun run;
    run.kind = MarkupRun::Gap;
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
    QColor color = QColor::fromRgba(value.size() <= 6 ? (0xFF000000u | argb) : argb);
    state.colors.push_back(ok ? color : QColor());
  } else if (name == QLatin1String("/c")) {
    if (!state.colors.empty()) state.colors.pop_back();
  } else if (name == QLatin1String("b")) {
    ++state.boldDepth;
  } else if (name == QLatin1String("/b")) {
    state.boldDepth = qMax(0, state.boldDepth - 1);
  } else if (name == QLatin1String("a")) {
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

}  // namespace

std::vector<MarkupRun> ParseMarkup(const QString& markup) {
  std::vector<MarkupRun> runs;
  MarkupState state;
  for (int i = 0; i < markup.size(); ++i) {
    const QChar c = markup[i];
    if (c != '{' && c != '<') {
      AppendText(runs, state, c);
      continue;
    }
    if (i + 1 < markup.size() && markup[i + 1] == c) {  // "{{" or "<<": the character itself
      AppendText(runs, state, c);
      ++i;
      continue;
    }
    const QChar close = c == '{' ? '}' : '>';
    const int end = markup.indexOf(close, i + 1);
    if (end < 0 || !ApplyTag(markup.mid(i + 1, end - i - 1), runs, state)) {
      AppendText(runs, state, c);
      continue;
    }
    i = end;
  }
  return runs;
}

QString EscapeMarkup(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (c == '{' || c == '<') out += c;
    out += c;
  }
  return out;
}

QString MarkupPlainText(const QString& markup) {
  QString out;
  for (const MarkupRun& run : ParseMarkup(markup)) {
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
  if (alignment & Qt::AlignVCenter) top = rect.top() + (rect.height() - lines * lineHeight) / 2;
  else if (alignment & Qt::AlignBottom) top = rect.bottom() + 1 - lines * lineHeight;
  int x = rect.left();
  if (painter) {
    painter->save();
    painter->setClipRect(rect, Qt::IntersectClip);
  }
  auto noteLink = [&](int link, const QRect& r) {
    if (link < 0) return;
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
        if (frame.isNull()) break;
        const int y = top + (lineHeight - frame.height()) / 2;
        const QRect r(x, y, frame.width(), frame.height());
        if (painter) painter->drawPixmap(r.topLeft(), frame);
        noteLink(run.link, r);
        x += frame.width();
        break;
      }
      case MarkupRun::Text: {
        const QFont& f = run.bold ? boldFont : font;
        const QFontMetrics m(f);
        const int width = m.horizontalAdvance(run.text);
        const QRect r(x, top, width, lineHeight);
        const QString shown = x + width > rect.right() + 1
                                  ? m.elidedText(run.text, Qt::ElideRight, rect.right() + 1 - x)
                                  : run.text;
        if (painter) {
          painter->setFont(f);
          painter->setPen(run.color.isValid() ? run.color : color);
          painter->drawText(r.adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignVCenter, shown);
        }
        noteLink(run.link, r);
        x += width;
        break;
      }
    }
  }
  if (painter) painter->restore();
  layout.width = x - rect.left();
  return layout;
}
