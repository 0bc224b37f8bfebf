#pragma once

#include <QWidget>
#include <array>

#include "ui/controls/control_notification.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;

// A page selector: Prev, up to eleven page buttons with two "..." gaps, Next. Every choice is
// reported with "updatepage"; the window reads GetCurrentPage then.
class CPaginationUI : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kButtonMax = 11;
  static constexpr int kStartButtons = 2;
  static constexpr int kWindowButtons = 7;
  static constexpr int kEndButtons = 2;

  explicit CPaginationUI(QWidget* parent = nullptr);

  // Stores the count, brings the current page into 1..count (0 without pages) and lays out.
  void SetPageCount(int count);
  int GetPageCount() const { return pageCount_; }
  int GetCurrentPage() const { return currentPage_; }

  // A click of one of the control's buttons; false when the layout failed.
  bool OnButtonClick(QAbstractButton* button);
  // Lays the buttons out for the current page and marks its button.
  bool UpdateLayout();

  QPushButton* PrevButton() const { return prev_; }
  QPushButton* NextButton() const { return next_; }
  QPushButton* PageButton(int position) const { return pages_.at(position); }
  QLabel* FirstGap() const { return firstGap_; }
  QLabel* SecondGap() const { return secondGap_; }
  // The page buttons' option group: one per control, so two bars in a window stay apart.
  QButtonGroup* PageGroup() const { return group_; }

 signals:
  void notified(const ControlNotification& notification);

 private:
  bool LayOutPages();
  void MarkCurrentPage();
  void ShowPage(int position, int page);
  void Notify(const QString& type, QObject* sender);

  int pageCount_ = 0;
  int currentPage_ = 0;
  QPushButton* prev_;
  QPushButton* next_;
  std::array<QPushButton*, kButtonMax> pages_{};
  QLabel* firstGap_;
  QLabel* secondGap_;
  QButtonGroup* group_;
};
