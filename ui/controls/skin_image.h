#pragma once

#include <QPixmap>
#include <QRect>
#include <QString>

// A skin image description: "file='drive.png' dest='28,0,50,24'" or a bare file name. Only the
// parts the program's controls draw are kept; unknown keys and trailing blanks are ignored.
struct SkinImage {
  QString file;
  QRect dest;        // placement inside the target rectangle; empty: fill the target
  QRect source;      // part of the picture; empty: all of it
  bool valid() const { return !file.isEmpty(); }
};

SkinImage ParseSkinImage(const QString& description);

// The folder of the compiled skin resources the image files are looked up in (":/" unless set).
void SetSkinImageRoot(const QString& resourcePrefix);

// The picture at `path` for the screen: on a screen at twice the scale or more its "@2x" file
// (with a device pixel ratio of 2) where there is one. Null when nothing loads.
QPixmap LoadPixmapForScreen(const QString& path);

// The picture of a skin file name (for the screen, as above), cached; a file that does not load gives a null pixmap (and
// is not tried again).
QPixmap LoadSkinPixmap(const QString& file);

// Draws a description into target; false when it has no file or the file does not load.
class QPainter;
bool DrawSkinImage(QPainter& painter, const QRect& target, const QString& description);

// One frame of a picture that holds `frames` frames side by side.
QPixmap SkinPixmapFrame(const QPixmap& pixmap, int frames, int frame);
