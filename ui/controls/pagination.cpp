/*
 * Shows a row of page buttons between Prev and Next and keeps the current page within the page
 * count. A click or a new count changes currentPage_, then UpdateLayout() assigns page numbers to
 * the fixed set of buttons and marks the current one. Each button carries its page in a dynamic
 * property, which both click handling and marking read back, so a button's position never has to
 * equal its page.
 */
#include "ui/controls/pagination.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

namespace {

constexpr char kPageProperty[] = "page";
constexpr int kTextMargin = 6;  // each side of the text, inside the border

// At least its given width, and as wide as its text needs: page numbers of thousands of files
// ("1234") do not fit the narrow buttons of one and two digits.
class PageButton : public QPushButton {
 public:
  // The fixed size policy makes sizeHint() the actual size in the layout.
  PageButton(const QString& text, int width, QWidget* parent) : QPushButton(text, parent), width_(width) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    QSize size = QPushButton::sizeHint();
    // The extra 2 is one border pixel on each side. With a given width of 32, a 10-pixel text
    // needs 24 and stays at 32, while a 40-pixel text widens the button to 54.
    size.setWidth(std::max(width_, fontMetrics().horizontalAdvance(text()) + 2 * kTextMargin + 2));
    return size;
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  int width_;
};

QPushButton* MakeButton(QWidget* parent, const QString& text, int width) {
  auto* button = new PageButton(text, width, parent);
  button->setStyleSheet(QStringLiteral(
      "QPushButton { color: #505050; background: #F3F3F3; border: 1px solid #DDDDDD; padding: 2px 6px; }"
      "QPushButton:checked { background: #DDDDDD; } QPushButton:disabled { color: #BBBBBB; }"));
  return button;
}

QLabel* MakeGap(QWidget* parent) {
  auto* gap = new QLabel(QStringLiteral("..."), parent);
  gap->setFixedWidth(16);
  gap->setAlignment(Qt::AlignCenter);
  gap->hide();
  return gap;
}

}  // namespace

CPaginationUI::CPaginationUI(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  prev_ = MakeButton(this, QStringLiteral("Prev"), 30);
  next_ = MakeButton(this, QStringLiteral("Next"), 30);
  firstGap_ = MakeGap(this);
  secondGap_ = MakeGap(this);
  layout->addStretch(1);
  layout->addWidget(prev_);
  for (int i = 0; i < kButtonMax; ++i) {
    pages_[i] = MakeButton(this, QString(), 32);
    pages_[i]->setCheckable(true);
    // Page 0 means the button shows no page; OnButtonClick() ignores such a button.
    pages_[i]->setProperty(kPageProperty, 0);
    group_->addButton(pages_[i], i);
    // Each gap is added just before the button at that index, so it sits between the start buttons
    // and the window, or between the window and the end buttons.
    if (i == kStartButtons) layout->addWidget(firstGap_);
    if (i == kStartButtons + kWindowButtons) layout->addWidget(secondGap_);
    layout->addWidget(pages_[i]);
  }
  layout->addWidget(next_);
  layout->addStretch(1);
  // Prev and Next are outside the group, so they need their own connections; page buttons report
  // through the group, and each click arrives once.
  for (QPushButton* b : {prev_, next_}) connect(b, &QPushButton::clicked, this, [this, b] { OnButtonClick(b); });
  connect(group_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) { OnButtonClick(b); });
}

void CPaginationUI::Notify(const QString& type, QObject* sender) {
  ControlNotification n;
  n.type = type;
  n.sender = sender;
  n.senderName = sender->objectName();
  emit notified(n);
}

void CPaginationUI::SetPageCount(int count) {
  pageCount_ = qMax(0, count);
  // Page 0 stands for an empty pager. Going from 0 pages to 5 selects page 1, and shrinking to 5
  // while on page 8 selects page 5. No notification is sent for this.
  currentPage_ = pageCount_ == 0 ? 0 : qBound(1, currentPage_, pageCount_);
  UpdateLayout();
}

bool CPaginationUI::OnButtonClick(QAbstractButton* button) {
  if (pageCount_ == 0) return true;  // no pages: nothing to choose
  if (button == prev_) {
    currentPage_ = qMax(1, currentPage_ - 1);
  } else if (button == next_) {
    currentPage_ = qBound(1, currentPage_ + 1, pageCount_);
  } else {
    const int page = button->property(kPageProperty).toInt();
    if (page < 1 || page > pageCount_) return true;  // a button that shows no page
    currentPage_ = page;
  }
  // Sent after currentPage_ has changed but before the buttons are laid out again, so a handler
  // that calls SetPageCount() re-enters UpdateLayout() first.
  Notify(QStringLiteral("updatepage"), this);
  if (UpdateLayout()) return true;
  Notify(QStringLiteral("click"), button);
  return false;
}

// Text and property must change together, or a click would go to a different page than the one
// displayed.
void CPaginationUI::ShowPage(int position, int page) {
  QPushButton* button = pages_[position];
  button->setText(QString::number(page));
  button->setProperty(kPageProperty, page);
  button->show();
}

bool CPaginationUI::UpdateLayout() {
  if (!LayOutPages()) return false;
  MarkCurrentPage();
  return true;
}

// The button of the page shown is the one marked, also after Prev, Next or a new count (the
// group would keep the button clicked last, which may show another page by now).
void CPaginationUI::MarkCurrentPage() {
  QPushButton* current = nullptr;
  // isHidden() reports an explicit hide(), so the search also works before the window itself is on
  // screen, when isVisible() would be false for all buttons.
  for (QPushButton* b : pages_)
    if (!b->isHidden() && currentPage_ > 0 && b->property(kPageProperty).toInt() == currentPage_) current = b;
  if (current != nullptr) {
    current->setChecked(true);
    return;
  }
  // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
  // while all marks are cleared.
  group_->setExclusive(false);
  for (QPushButton* b : pages_) b->setChecked(false);
  group_->setExclusive(true);
}

bool CPaginationUI::LayOutPages() {
  // Refuses before touching any button, so a false result leaves the previous layout in place.
  if (currentPage_ > pageCount_) return false;
  prev_->setEnabled(currentPage_ > 1);
  next_->setEnabled(currentPage_ < pageCount_);
  const int count = pageCount_;
  if (count <= kButtonMax) {
    // Hiding and zeroing every button first clears leftovers from a longer layout; with 3 pages,
    // only positions 0 to 2 come back.
    for (QPushButton* b : pages_) {
      b->hide();
      b->setProperty(kPageProperty, 0);
    }
    for (int i = 0; i < count; ++i) ShowPage(i, i + 1);
    firstGap_->hide();
    secondGap_->hide();
    return true;
  }
  // With eleven buttons half is 5. For 20 pages, pages 1 to 6 use the first layout, 15 to 20 the
  // second and 7 to 14 the last.
  const int half = (kButtonMax - 1) / 2;
  if (currentPage_ <= half + 1) {
    for (int i = 0; i < 9; ++i) ShowPage(i, i + 1);
    firstGap_->hide();
    secondGap_->show();
    ShowPage(9, count - 1);
    ShowPage(10, count);
  } else if (currentPage_ >= count - half) {
    ShowPage(0, 1);
    ShowPage(1, 2);
    firstGap_->show();
    secondGap_->hide();
    // The offset puts the last page at position 10: with 20 pages, positions 2 to 10 show 12 to
    // 20.
    for (int i = 2; i < kButtonMax; ++i) ShowPage(i, count - 10 + i);
  } else {
    ShowPage(0, 1);
    ShowPage(1, 2);
    firstGap_->show();
    secondGap_->show();
    // Centres the current page at position 5: on page 10, positions 2 to 8 show 7 to 13.
    for (int i = 2; i < 9; ++i) ShowPage(i, currentPage_ - 5 + i);
    ShowPage(9, count - 1);
    ShowPage(10, count);
  }
  return true;
}
