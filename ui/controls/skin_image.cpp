#include "ui/controls/skin_image.h"

#include <QHash>
#include <QPainter>
#include <QRegularExpression>

namespace {

QString& ImageRoot() {
  static QString root = QStringLiteral(":/");
  return root;
}

QRect ParseRect(const QString& text) {
  const QStringList parts = text.split(',', Qt::SkipEmptyParts);
  if (parts.size() != 4) return {};
  int v[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    v[i] = parts[i].trimmed().toInt(&ok);
    if (!ok) return {};
  }
  return QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
}

}  // namespace

SkinImage ParseSkinImage(const QString& description) {
  SkinImage image;
  const QString text = description.trimmed();
  if (text.isEmpty()) return image;
  if (!text.contains('=')) {
    image.file = text;
    return image;
  }
  static const QRegularExpression pair(QStringLiteral("(\\w+)\\s*=\\s*'([^']*)'"));
  for (auto it = pair.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    const QString key = m.captured(1);
    if (key == QLatin1String("file")) image.file = m.captured(2).trimmed();
    else if (key == QLatin1String("dest")) image.dest = ParseRect(m.captured(2));
    else if (key == QLatin1String("source")) image.source = ParseRect(m.captured(2));
  }
  return image;
}

void SetSkinImageRoot(const QString& resourcePrefix) { ImageRoot() = resourcePrefix; }

QPixmap LoadSkinPixmap(const QString& file) {
  static QHash<QString, QPixmap> cache;
  const auto found = cache.constFind(file);
  if (found != cache.constEnd()) return *found;
  QString path = file;
  path.replace('\\', '/');
  QPixmap pixmap;
  if (!pixmap.load(ImageRoot() + path)) pixmap.load(path.startsWith(':') ? path : QString());
  cache.insert(file, pixmap);
  return pixmap;
}

bool DrawSkinImage(QPainter& painter, const QRect& target, const QString& description) {
  const SkinImage image = ParseSkinImage(description);
  if (!image.valid()) return false;
  const QPixmap pixmap = LoadSkinPixmap(image.file);
  if (pixmap.isNull()) return false;
  QRect to = target;
  if (!image.dest.isEmpty()) to = image.dest.translated(target.topLeft()).intersected(target);
  const QRect from = image.source.isEmpty() ? pixmap.rect() : image.source;
  painter.drawPixmap(to, pixmap, from);
  return true;
}

QPixmap SkinPixmapFrame(const QPixmap& pixmap, int frames, int frame) {
  if (pixmap.isNull() || frames <= 1) return pixmap;
  const int width = pixmap.width() / frames;
  if (width <= 0 || frame < 0 || frame >= frames) return pixmap;
  return pixmap.copy(frame * width, 0, width, pixmap.height());
}
