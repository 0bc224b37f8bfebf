/*
 * Turns a skin image description into pixels on a painter: the text is parsed into a file name and
 * two optional rectangles, the file is looked up under a shared root, and the chosen part is
 * scaled into the target. Loaded pictures stay in a cache keyed by the file name alone, so the
 * root has to be set before the first load; a later change does not affect names already cached.
 */
#include "ui/controls/skin_image.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>

namespace {

QString& ImageRoot() {
  static QString root = QStringLiteral(":/");
  return root;
}

// Reads left, top, right and bottom edges, the last two exclusive. QRect's two-point constructor
// includes its second corner, hence the - 1: "28,0,50,24" becomes 22 wide and 24 high at (28,0).
// Anything but four integers gives a null rectangle, which callers treat as not given.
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

QPixmap LoadPixmapForScreen(const QString& path) {
  QPixmap pixmap;
  if (path.isEmpty()) return pixmap;
  if (qGuiApp != nullptr && qGuiApp->devicePixelRatio() > 1.0 && path.endsWith(QLatin1String(".png"))) {
    if (pixmap.load(path.chopped(4) + QStringLiteral("@2x.png"))) {
      pixmap.setDevicePixelRatio(2.0);
      return pixmap;
    }
  }
  pixmap.load(path);
  return pixmap;
}

QPixmap LoadSkinPixmap(const QString& file) {
  static QHash<QString, QPixmap> cache;
  const auto found = cache.constFind(file);
  if (found != cache.constEnd()) return *found;
  QString path = file;
  path.replace('\\', '/');
  QPixmap pixmap = LoadPixmapForScreen(ImageRoot() + path);
  // A name that is itself a full resource path fails under the root and is then tried as it
  // stands.
  if (pixmap.isNull() && path.startsWith(':')) pixmap = LoadPixmapForScreen(path);
  cache.insert(file, pixmap);
  return pixmap;
}

bool DrawSkinImage(QPainter& painter, const QRect& target, const QString& description) {
  const SkinImage image = ParseSkinImage(description);
  if (!image.valid()) return false;
  const QPixmap pixmap = LoadSkinPixmap(image.file);
  if (pixmap.isNull()) return false;
  QRect to = target;
  // dest counts from the target's corner and is clipped to it: with a target at (10,10),
  // "28,0,50,24" lands at (38,10).
  if (!image.dest.isEmpty()) to = image.dest.translated(target.topLeft()).intersected(target);
  // A part of the picture is given in its 1x pixels.
  const qreal scale = pixmap.devicePixelRatio();
  const QRect from = image.source.isEmpty()
                         ? pixmap.rect()
                         : QRect(image.source.topLeft() * scale, image.source.size() * scale);
  painter.drawPixmap(to, pixmap, from);
  return true;
}

// Frame width is rounded down, so 50 pixels in 3 frames gives 16 each and leaves the last 2
// columns out. A frame out of range returns the whole picture.
QPixmap SkinPixmapFrame(const QPixmap& pixmap, int frames, int frame) {
  if (pixmap.isNull() || frames <= 1) return pixmap;
  const int width = pixmap.width() / frames;
  if (width <= 0 || frame < 0 || frame >= frames) return pixmap;
  QPixmap part = pixmap.copy(frame * width, 0, width, pixmap.height());
  part.setDevicePixelRatio(pixmap.devicePixelRatio());
  return part;
}
