#pragma once

#include <QCheckBox>

#include "ui/controls/control_notification.h"

// A check state with a partly-checked flag beside it. The flag counts only while the box is
// checked, and unchecking clears it, so it never comes back on a later check.
struct TriStateCheck {
  bool checked = false;
  bool partial = false;

  void SetChecked(bool value) {
    checked = value;
    if (!value) partial = false;
  }
  bool IsUnAllSelected() const { return checked && partial; }
  Qt::CheckState ToCheckState() const {
    return !checked ? Qt::Unchecked : partial ? Qt::PartiallyChecked : Qt::Checked;
  }
  bool operator==(const TriStateCheck&) const = default;
};

// A check box with a third, partly checked look drawn from its own images.
class CCheckBoxUI : public QCheckBox {
  Q_OBJECT
 public:
  explicit CCheckBoxUI(QWidget* parent = nullptr);

  void SetChecked(bool checked);       // notifies "selectchanged" when the value changes
  bool IsChecked() const { return isChecked(); }
  void SetCheckedQuiet(bool checked);  // no notification
  bool IsUnAllSelected() const { return partial_ && isChecked(); }
  void SetUnAllSelected(bool partial) { partial_ = partial; }  // takes effect at the next repaint

  // "unallselectedimage", "unallselectedhotimage" and the option's "normalimage", "hotimage",
  // "selectedimage", "selectedhotimage", "selectedbkcolor".
  bool ApplyAttribute(const QString& name, const QString& value);
  // Which image the box shows now (empty: the style's own indicator).
  QString CurrentStateImage() const;

 signals:
  void notified(const ControlNotification& notification);

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  bool IsHot() const { return underMouse(); }

  bool partial_ = false;
  bool quiet_ = false;
  QString partialImage_, partialHotImage_;
  QString normalImage_, hotImage_, selectedImage_, selectedHotImage_;
  QRgb selectedBkColor_ = 0;
};
