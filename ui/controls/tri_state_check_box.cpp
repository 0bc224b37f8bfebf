/*
 * Draws a check box with an extra partly checked look, choosing among six images and falling back
 * to the Qt style when none can be drawn. Images arrive as named attributes, set directly or
 * through dynamic properties; painting picks one for the current check, partial and hover state.
 * The partial flag lives beside Qt's own two-state value and is cleared through the toggled
 * signal.
 */
#include "ui/controls/tri_state_check_box.h"

#include <QDynamicPropertyChangeEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include "ui/controls/skin_image.h"

CCheckBoxUI::CCheckBoxUI(QWidget* parent) : QCheckBox(parent) {
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
    // Runs before the quiet test, so a silent uncheck drops the partial flag too.
    if (!checked) partial_ = false;
    if (quiet_) return;
    ControlNotification n;
    n.type = QStringLiteral("selectchanged");
    n.sender = this;
    n.senderName = objectName();
    emit notified(n);
  });
}

void CCheckBoxUI::SetChecked(bool checked) {
  if (checked != isChecked()) setChecked(checked);
}

// Works because setChecked emits toggled before it returns. Only notified is held back; other
// slots on toggled still run.
void CCheckBoxUI::SetCheckedQuiet(bool checked) {
  if (checked == isChecked()) return;
  quiet_ = true;
  setChecked(checked);
  quiet_ = false;
  update();
}

// Returns false for an unknown name. The colour is read as hexadecimal ARGB: "#FF3366CC" is
// opaque, while six digits leave alpha at 0, which paintEvent takes as no colour.
bool CCheckBoxUI::ApplyAttribute(const QString& name, const QString& value) {
  if (name == QLatin1String("unallselectedimage")) partialImage_ = value;
  else if (name == QLatin1String("unallselectedhotimage")) partialHotImage_ = value;
  else if (name == QLatin1String("normalimage")) normalImage_ = value;
  else if (name == QLatin1String("hotimage")) hotImage_ = value;
  else if (name == QLatin1String("selectedimage")) selectedImage_ = value;
  else if (name == QLatin1String("selectedhotimage")) selectedHotImage_ = value;
  else if (name == QLatin1String("selectedbkcolor")) selectedBkColor_ = QString(value).remove('#').toUInt(nullptr, 16);
  else return false;
  update();
  return true;
}

bool CCheckBoxUI::event(QEvent* e) {
  if (e->type() == QEvent::DynamicPropertyChange) {
    const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName();
    // A property that has been removed reads as an empty string and so clears its image.
    ApplyAttribute(QString::fromLatin1(name), property(name.constData()).toString());
  }
  return QCheckBox::event(e);
}

// A missing hover image falls back to the plain one of the same state, and a partial state without
// images of its own to the checked ones.
QString CCheckBoxUI::CurrentStateImage() const {
  const bool hot = IsHot();
  if (IsUnAllSelected()) {
    if (hot && !partialHotImage_.isEmpty()) return partialHotImage_;
    if (!partialImage_.isEmpty()) return partialImage_;
  }
  if (isChecked()) return hot && !selectedHotImage_.isEmpty() ? selectedHotImage_ : selectedImage_;
  return hot && !hotImage_.isEmpty() ? hotImage_ : normalImage_;
}

void CCheckBoxUI::paintEvent(QPaintEvent* e) {
  QPainter painter(this);
  // The colour stands in for a missing partial image and covers the whole box, label included.
  if (IsUnAllSelected() && partialImage_.isEmpty() && (!IsHot() || partialHotImage_.isEmpty()) &&
      qAlpha(selectedBkColor_) != 0) {
    painter.fillRect(rect(), QColor::fromRgba(selectedBkColor_));
    return;
  }
  QString image = CurrentStateImage();
  if (!image.isEmpty() && !DrawSkinImage(painter, rect(), image)) {
    // A picture that does not load is not tried again.
    for (QString* s : {&partialHotImage_, &partialImage_, &selectedHotImage_, &selectedImage_, &hotImage_, &normalImage_})
      if (*s == image) s->clear();
    // With the failed name cleared, this can pick a fallback, such as the normal image after the
    // hover one. If that fails as well, the style draws the box this time.
    image = CurrentStateImage();
    if (!image.isEmpty() && DrawSkinImage(painter, rect(), image)) return;
    image.clear();
  }
  if (!image.isEmpty()) return;
  // A widget takes one active painter at a time, so this one must end before the style's painting
  // starts.
  painter.end();
  if (IsUnAllSelected()) {
    // The style's own partly-checked indicator and label.
    QPainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~(QStyle::State_On | QStyle::State_Off);
    option.state |= QStyle::State_NoChange;
    style()->drawControl(QStyle::CE_CheckBox, &option, &p, this);
    return;
  }
  QCheckBox::paintEvent(e);
}
