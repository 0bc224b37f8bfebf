#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>

class QWidget;
class QMouseEvent;

// The frame behaviour of the program's frameless windows: a press on the caption band that
// lands on no control taking clicks moves the window (QWindow::startSystemMove, or by hand
// where the platform has no system move), a press on the resize border resizes it.
class CWindowFrame : public QObject {
  Q_OBJECT
 public:
  explicit CWindowFrame(QWidget* window);

  // The skin's caption insets: left, top and right insets of the band, and the band's bottom
  // measured from the top of the window.
  void SetCaption(const QMargins& caption) { caption_ = caption; }
  const QMargins& Caption() const { return caption_; }
  // 0 (the default) keeps the window at its size.
  void SetResizeBorder(int pixels);

  bool IsCaptionDragPoint(QPoint windowPos) const;
  Qt::Edges ResizeEdgesAt(QPoint windowPos) const;

  // Buttons, options, texts, edits, lists and anything marked with the property
  // "takesClicks" keep their clicks inside the caption band.
  static bool TakesClicks(const QWidget* control);

  // Parses the skin's caption text "left,top,right,bottom"; an empty margin when malformed.
  static QMargins ParseCaption(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool OnPress(QMouseEvent* event);
  bool OnMove(QMouseEvent* event);
  void ShowResizeCursor(QPoint windowPos);

  QWidget* window_;
  QMargins caption_;
  int resizeBorder_ = 0;
  bool movingByHand_ = false;
  QPoint pressOffset_;
};
