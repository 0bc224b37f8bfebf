/*
 * Qt Test suite for the check box, hover button, pagination bar, control registration, layout
 * loading and cell markup. The tests drive controls through their setters, button clicks or events
 * sent straight to them, then compare the readable state and, where notifications matter, what a
 * NotificationLog attached to the control recorded. Helpers in the anonymous namespace turn a
 * pagination bar into a string such as "1 2 ... 4 5" and step it to a page. Two tests also save
 * pictures into the folder named by CORV_GALLERY_DIR, which the build must define as a string
 * literal.
 */
#include <QButtonGroup>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QBuffer>
#include <QDir>
#include <QtTest>

#include "control_test_support.h"
#include "ui/base/skin_loader.h"
#include "ui/controls/control_registry.h"
#include "ui/controls/file_tree.h"
#include "ui/controls/tree_list.h"
#include "ui/controls/hover_button.h"
#include "ui/controls/inline_markup.h"
#include "ui/controls/pagination.h"
#include "ui/controls/tri_state_check_box.h"

namespace {

// The page buttons and gaps as shown, left to right: "1 2 ... 4 5 6 ... 19 20".
QString ShownPages(const CPaginationUI& bar) {
  // Items are read in layout order, so the result follows the screen order. isHidden() is used
  // rather than isVisible() because most bars here are never shown: a child of an unshown parent
  // is not visible, yet it counts as hidden only if it was hidden itself. Spacers have no widget
  // and are skipped.
  QStringList shown;
  QLayout* layout = bar.layout();
  for (int i = 0; i < layout->count(); ++i) {
    QWidget* w = layout->itemAt(i)->widget();
    if (!w || w->isHidden() || w == bar.PrevButton() || w == bar.NextButton()) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) shown << label->text();
    else if (auto* button = qobject_cast<QPushButton*>(w)) shown << button->text();
  }
  return shown.join(' ');
}

// Steps one page per click, so each step runs the bar's own click handling and may notify. The
// target must lie between 1 and the page count: the bar stops at its ends, so a page outside that
// range would loop forever.
void GoToPage(CPaginationUI& bar, int page) {
  while (bar.GetCurrentPage() < page) bar.NextButton()->click();
  while (bar.GetCurrentPage() > page) bar.PrevButton()->click();
}

// Pages(4, 7) gives "4 5 6 7", the same spacing ShownPages uses, so expected strings can be joined
// from pieces.
QString Pages(int from, int to) {
  QStringList out;
  for (int p = from; p <= to; ++p) out << QString::number(p);
  return out.join(' ');
}

}  // namespace

// Qt Test runs the private slots in declaration order, and a slot with a matching _data slot runs
// once per row of that table. The class has no fields, so tests pass nothing to each other through
// it.
class SmallControlsTest : public QObject {
  Q_OBJECT
 private slots:
  void checkBoxStates();
  void checkBoxImages();
  void hoverButton_data();
  void hoverButton();
  void paginationLayout_data();
  void paginationLayout();
  void paginationClicks();
  void paginationWithoutPages();
  void twoPaginationBars();
  void paginationButtonsFitTheirNumbers();
  void registry();
  void layoutLoaderBuildsTheControls();
  void gallery();
  void markup_data();
  void markup();
};

// IsUnAllSelected() is true only when the box is checked and the flag is set. The flag may be set
// while unchecked and shows once the box is checked; unchecking drops it.
void SmallControlsTest::checkBoxStates() {
  CCheckBoxUI box;
  NotificationLog log(&box);
  box.SetUnAllSelected(true);
  QVERIFY(!box.IsUnAllSelected());  // an unchecked box reads as unchecked
  box.SetCheckedQuiet(true);
  QVERIFY(box.IsChecked());
  QVERIFY(box.IsUnAllSelected());
  QCOMPARE(log.Count("selectchanged"), 0);
  // Neither quiet call may notify, so the count of 1 below comes from SetChecked(false) alone.
  box.SetCheckedQuiet(true);  // unchanged
  box.SetChecked(false);
  QCOMPARE(log.Count("selectchanged"), 1);
  box.SetChecked(false);  // unchanged: nothing
  QCOMPARE(log.Count("selectchanged"), 1);
  box.SetChecked(true);  // the flag left with the uncheck
  QVERIFY(!box.IsUnAllSelected());
  QCOMPARE(log.Count("selectchanged"), 2);
}

void SmallControlsTest::checkBoxImages() {
  CCheckBoxUI box;
  box.setProperty("normalimage", "file='unchecked.png'");
  box.setProperty("selectedimage", "file='checked.png'");
  box.setProperty("unallselectedimage", "file='unallselected.png'");
  // The flag alone does not change the picture: unchecked gives normalimage whether or not it is
  // set, checked with the flag gives unallselectedimage, and checked without it gives
  // selectedimage.
  QCOMPARE(box.CurrentStateImage(), QString("file='unchecked.png'"));
  box.SetUnAllSelected(true);
  QCOMPARE(box.CurrentStateImage(), QString("file='unchecked.png'"));
  box.SetCheckedQuiet(true);
  QCOMPARE(box.CurrentStateImage(), QString("file='unallselected.png'"));
  box.SetUnAllSelected(false);
  QCOMPARE(box.CurrentStateImage(), QString("file='checked.png'"));
  box.resize(40, 20);
  box.SetUnAllSelected(true);
  QVERIFY(!box.grab().isNull());  // pictures that do not load fall back to the style's look
}

void SmallControlsTest::hoverButton_data() {
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<int>("onhot");
  QTest::addColumn<int>("offhot");
  // A disabled button must neither turn hot nor send onhot or offhot, hence the zero counts in the
  // second row.
  QTest::newRow("enabled") << true << 1 << 1;
  QTest::newRow("disabled") << false << 0 << 0;
}

void SmallControlsTest::hoverButton() {
  QFETCH(bool, enabled);
  QFETCH(int, onhot);
  QFETCH(int, offhot);
  CButtonExUI button;
  button.setObjectName("BtnDeepRecovery");
  button.setEnabled(enabled);
  button.show();
  NotificationLog log(&button);
  // The events are built and sent by hand, so the result does not depend on where the real mouse
  // pointer is.
  QEnterEvent enter(QPointF(3, 4), QPointF(3, 4), QPointF(3, 4));
  QCoreApplication::sendEvent(&button, &enter);
  QCOMPARE(button.IsHot(), enabled);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&button, &leave);
  QVERIFY(!button.IsHot());
  QCOMPARE(log.Count("onhot"), onhot);
  QCOMPARE(log.Count("offhot"), offhot);
  // The sender is checked only when a notification is expected, since the disabled row leaves no
  // onhot entry to look at.
  if (onhot) QCOMPARE(log.Last("onhot")->senderName, QString("BtnDeepRecovery"));
}

void SmallControlsTest::paginationLayout_data() {
  QTest::addColumn<int>("count");
  QTest::addColumn<int>("page");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<bool>("prev");
  QTest::addColumn<bool>("next");
  // The rows fix the layout rules. Up to 11 pages are all shown. With more, pages 1 to 6 show the
  // first nine and the last two, the last six pages show the first two and the last nine, and
  // those between show three neighbours on each side, as page 7 of 20 shows 4 to 10. Each gapped
  // form holds 11 numbers.
  QTest::newRow("5 pages") << 5 << 1 << Pages(1, 5) << false << true;
  QTest::newRow("11 pages, last") << 11 << 11 << Pages(1, 11) << true << false;
  QTest::newRow("20 pages, page 6") << 20 << 6 << Pages(1, 9) + " ... 19 20" << true << true;
  QTest::newRow("20 pages, page 7") << 20 << 7 << "1 2 ... " + Pages(4, 10) + " ... 19 20" << true << true;
  QTest::newRow("20 pages, page 15") << 20 << 15 << "1 2 ... " + Pages(12, 20) << true << true;
  QTest::newRow("20 pages, page 20") << 20 << 20 << "1 2 ... " + Pages(12, 20) << true << false;
  // Page 7 of 12 is past the start layout but already among the last six pages, so it takes the
  // end layout, with one gap hiding only page 3.
  QTest::newRow("12 pages, page 7") << 12 << 7 << "1 2 ... " + Pages(4, 12) << true << true;
  QTest::newRow("1 page") << 1 << 1 << "1" << false << false;
}

void SmallControlsTest::paginationLayout() {
  QFETCH(int, count);
  QFETCH(int, page);
  QFETCH(QString, shown);
  QFETCH(bool, prev);
  QFETCH(bool, next);
  CPaginationUI bar;
  bar.SetPageCount(count);
  // Giving a new bar its page count puts it on page 1, where GoToPage starts.
  QCOMPARE(bar.GetCurrentPage(), 1);
  GoToPage(bar, page);
  QCOMPARE(bar.GetCurrentPage(), page);
  QCOMPARE(ShownPages(bar), shown);
  QCOMPARE(bar.PrevButton()->isEnabled(), prev);
  QCOMPARE(bar.NextButton()->isEnabled(), next);
}

void SmallControlsTest::paginationClicks() {
  CPaginationUI bar;
  NotificationLog log(&bar);
  bar.SetPageCount(20);
  bar.NextButton()->click();  // one click, one page, one notification
  QCOMPARE(bar.GetCurrentPage(), 2);
  QCOMPARE(log.Count("updatepage"), 1);
  // PageButton takes a position in the row, not a page number. With 20 pages and page 2 current,
  // the row is 1 to 9, 19, 20, so position 1 holds page 2 and position 10 holds page 20.
  bar.PageButton(1)->click();  // the current page's button: no change, still reported
  QCOMPARE(bar.GetCurrentPage(), 2);
  QCOMPARE(log.Count("updatepage"), 2);
  bar.PageButton(10)->click();  // straight to the last page
  QCOMPARE(bar.GetCurrentPage(), 20);
  QVERIFY(bar.PrevButton()->isEnabled());
  QVERIFY(!bar.NextButton()->isEnabled());
  // click() does nothing on a disabled button, so the button is enabled by hand to reach the bar's
  // own limit check. The same is done for the previous button below.
  bar.NextButton()->setEnabled(true);
  bar.NextButton()->click();  // past the end stays on the last page
  QCOMPARE(bar.GetCurrentPage(), 20);
  GoToPage(bar, 1);
  bar.PrevButton()->setEnabled(true);
  bar.PrevButton()->click();  // never below 1
  QCOMPARE(bar.GetCurrentPage(), 1);
  QCOMPARE(log.Count("click"), 0);
  bar.SetPageCount(3);  // fewer pages: the current page follows
  QCOMPARE(bar.GetCurrentPage(), 1);
}

void SmallControlsTest::paginationWithoutPages() {
  CPaginationUI bar;
  NotificationLog log(&bar);
  bar.PrevButton()->click();
  bar.NextButton()->click();
  bar.PageButton(0)->click();  // an empty page button
  // Page 0 stands for having no pages. The page buttons exist even then, and clicking an empty one
  // must neither move the bar nor notify.
  QCOMPARE(bar.GetCurrentPage(), 0);
  QCOMPARE(log.entries.size(), size_t(0));
  bar.SetPageCount(4);
  // Dropping from 4 pages to none must bring back the empty state: page 0, no numbers shown and
  // both arrows disabled.
  bar.SetPageCount(0);
  QCOMPARE(bar.GetCurrentPage(), 0);
  QCOMPARE(ShownPages(bar), QString());
  QVERIFY(!bar.PrevButton()->isEnabled());
  QVERIFY(!bar.NextButton()->isEnabled());
}

void SmallControlsTest::twoPaginationBars() {
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* first = new CPaginationUI(&window);
  auto* second = new CPaginationUI(&window);
  layout->addWidget(first);
  layout->addWidget(second);
  first->SetPageCount(5);
  second->SetPageCount(5);
  // Each bar needs its own button group. In one shared exclusive group, checking page 5 in the
  // second bar would uncheck page 3 in the first.
  QVERIFY(first->PageGroup() != second->PageGroup());
  first->PageButton(2)->click();
  second->PageButton(4)->click();
  QCOMPARE(first->GetCurrentPage(), 3);
  QCOMPARE(second->GetCurrentPage(), 5);
  QVERIFY(first->PageButton(2)->isChecked());  // the other bar's click left this one alone
}

// Under the skin's style (buttons padded for words), a page number of four or five digits
// shows whole: each button is as wide as its text needs, and never narrower than the bar's own.
void SmallControlsTest::paginationButtonsFitTheirNumbers() {
  QWidget window;
  window.setStyleSheet(SkinStyleSheet());
  auto* layout = new QVBoxLayout(&window);
  auto* bar = new CPaginationUI(&window);
  layout->addWidget(bar);
  bar->SetPageCount(12345);
  bar->PageButton(10)->click();  // the last page
  // Six steps back from 12345 reach 12339, the last page that still has the middle layout; one
  // page later the end layout would take over. Its neighbours are 12336 to 12342, so the second
  // gap hides only 12343.
  for (int i = 0; i < 6; ++i) bar->PrevButton()->click();  // the middle layout, near the end
  QCOMPARE(ShownPages(*bar), QString("1 2 ... ") + Pages(12336, 12342) + " ... 12344 12345");
  // Widths are measured only after the window is exposed, when the layout has given the buttons
  // their real sizes under the style sheet.
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QList<QPushButton*> shown{bar->PrevButton(), bar->NextButton()};
  for (int i = 0; i < CPaginationUI::kButtonMax; ++i) shown << bar->PageButton(i);
  for (QPushButton* button : shown) {
    // Positions without a number stay hidden and have no width worth checking.
    if (button->isHidden()) continue;
    // The room the style leaves the text inside the border and the padding.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    QVERIFY2(room.width() >= button->fontMetrics().horizontalAdvance(button->text()), qPrintable(button->text()));
    QVERIFY2(button->width() >= (button == bar->PrevButton() || button == bar->NextButton() ? 30 : 32),
             qPrintable(button->text()));
  }
  const QString folder = QStringLiteral(CORV_GALLERY_DIR);
  // mkpath also succeeds when the folder already exists. Without the folder, save() would return
  // false and fail the test.
  QDir().mkpath(folder);
  QVERIFY(window.grab().save(folder + "/pagination_many_pages.png"));
}

void SmallControlsTest::registry() {
  RegisterProgramControls(RegisterLocalControlFactory);
  for (const char* name : {"CListUI", "CListExUI", "CDiskListUI", "CFileTreeUI", "CPaginationUI", "CButtonExUI", "CCheckBoxUI"}) {
    // The caller owns the created control, as it is made without a parent.
    std::unique_ptr<QWidget> control(CreateLocalControl(name, nullptr));
    QVERIFY2(control, name);
    // metaObject() reports the nearest class that has Q_OBJECT, so this also fails if a control
    // lacks the macro and shows up under its base class name.
    QCOMPARE(QString(control->metaObject()->className()), QString(name));
  }
  // A name that was not registered gives null, even for a standard Qt class.
  QVERIFY(!CreateLocalControl("QLabel", nullptr));
}

// A layout naming the program's classes gets them from the window base's loader, with the
// skin attributes applied.
void SmallControlsTest::layoutLoaderBuildsTheControls() {
  // The same registration routine as in registry(), but handed the other registrar, whose
  // factories the skin loader uses.
  RegisterProgramControls(RegisterControlFactory);
  // The skin attributes are written as strings, so the control has to parse them: "false" for
  // multipleitem must give single selection, and "30,17" a size of 30 by 17. The literal starts
  // right at the XML declaration because nothing, not even a line break, may come before it.
  const QByteArray layout = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Page</class>
 <widget class="QWidget" name="Page">
  <layout class="QHBoxLayout" name="PageLayout">
   <item><widget class="CDiskListUI" name="DiskList">
     <property name="multipleitem"><string>false</string></property>
     <property name="itemcheckimgsize"><string>30,17</string></property>
   </widget></item>
   <item><widget class="CFileTreeUI" name="TypeTree"/></item>
   <item><widget class="CPaginationUI" name="Pages"/></item>
   <item><widget class="CButtonExUI" name="BtnDeepRecovery"/></item>
  </layout>
 </widget>
</ui>)";
  QBuffer buffer;
  // The data must be set before opening, since QBuffer ignores setData while it is open.
  buffer.setData(layout);
  QVERIFY(buffer.open(QIODevice::ReadOnly));
  CSkinLoader loader;
  std::unique_ptr<QWidget> page(loader.load(&buffer));
  QVERIFY2(page, qPrintable(loader.errorString()));
  auto* disks = page->findChild<CDiskListUI*>("DiskList");
  QVERIFY(disks);
  QVERIFY(disks->IsSingleSelect());
  QCOMPARE(disks->ItemInfo().checkImageSize, QSize(30, 17));
  QVERIFY(page->findChild<CFileTreeUI*>("TypeTree"));
  QVERIFY(page->findChild<CPaginationUI*>("Pages"));
  QVERIFY(page->findChild<CButtonExUI*>("BtnDeepRecovery"));
}

// Pictures of the controls for a reviewer, in the build tree's gallery folder.
void SmallControlsTest::gallery() {
  QWidget window;
  window.resize(760, 300);
  auto* layout = new QHBoxLayout(&window);
  auto* disks = new CDiskListUI(&window);
  disks->AddHeaderItem("Name", "Name", 200);
  disks->AddHeaderItem("Type", "Type", 60);
  disks->AddHeaderItem("Size", "Size", 80);
  disks->SetFixedRowHeight(30);
  CListExUI::Node* disk = disks->AddRow(nullptr, 0);
  disks->SetColumnText(disk->row, 0, "{f 5}{x 5}{i physical_drive.png 1 0}{x 2}Disk 1{/f}");
  for (int i = 0; i < 3; ++i) {
    CListExUI::Node* part = disks->AddRow(disk, 0);
    // The label is escaped so that <data> reaches the cell as text and is not read as a tag.
    disks->SetColumnText(part->row, 0, QString("{f 5}{x 2}%1:\\ %2{/f}").arg(i + 1).arg(EscapeMarkup("<data>")));
    disks->SetColumnText(part->row, 1, "{f 5}FAT32{/f}");
    disks->SetColumnText(part->row, 2, "{f 5}7.45 GB{/f}");
  }
  disks->SelectSingleItem(2);
  auto* tree = new CFileTreeUI(&window);
  CTreeNodeUI* photo = tree->AddNode(nullptr, "Photo (7)", "NodePhoto");
  tree->AddNode(photo, "JPG/JPEG (3)");
  tree->AddNode(photo, "PNG (4)");
  tree->SetFolderExpanded(photo, true);
  tree->SetChecked(photo->GetChildNode(0), true);
  auto* pages = new CPaginationUI(&window);
  pages->SetPageCount(20);
  // Page 7 of 20 has a gap on both sides, so the picture shows the middle layout.
  GoToPage(*pages, 7);
  layout->addWidget(disks, 3);
  layout->addWidget(tree, 2);
  auto* column = new QVBoxLayout;
  column->addStretch();
  column->addWidget(pages);
  layout->addLayout(column, 4);
  window.show();
  const QString folder = QStringLiteral(CORV_GALLERY_DIR);
  QDir().mkpath(folder);
  QVERIFY(window.grab().save(folder + "/controls.png"));
}

// Cell markup: the plain text it shows, and whether it draws a picture, a gap or a colour.
void SmallControlsTest::markup_data() {
  QTest::addColumn<QString>("markup");
  QTest::addColumn<QString>("plain");
  QTest::addColumn<QString>("kinds");  // T text, G gap, I image, N new line
  QTest::newRow("plain") << "7.45 GB" << "7.45 GB" << "T";
  // Each gap, picture, text or line break gives one letter, while {f 5} and its closing tag give
  // none: {x 5} is G, {i ...} is I, {x 2} is G and "Disk 1" is T.
  QTest::newRow("disk row") << "{f 5}{x 5}{i physical_drive.png 1 0}{x 2}Disk 1{/f}" << "Disk 1" << "GIGT";
  QTest::newRow("tree row") << "<x 6><x 18><a><i expand_flag.png 2 1></a>C:" << "C:" << "GGIT";
  // References are decoded without being read again as markup, so &#123;x 1&#125; ends as the text
  // {x 1} and not as a gap.
  QTest::newRow("character references") << "a &lt;b&gt; &amp; &#123;x 1&#125; &#x41;" << "a <b> & {x 1} A" << "T";
  // An ampersand that starts no known reference stays as written, and so does the reference to
  // character zero.
  QTest::newRow("a lone ampersand") << "Tom & Jerry &nosuch; &#0;" << "Tom & Jerry &nosuch; &#0;" << "T";
  QTest::newRow("rich-text colour") << "<span style=\"color:#FF0000\">bad.jpg</span>" << "bad.jpg" << "T";
  // Text that only looks like a tag joins the text around it, giving a single T run.
  QTest::newRow("unknown tags stay text") << "{zz}<q>" << "{zz}<q>" << "T";
  QTest::newRow("unclosed tag") << "{x 5" << "{x 5" << "T";
  QTest::newRow("new lines") << "a{n}b<br>c" << "a\nb\nc" << "TNTNT";
}

void SmallControlsTest::markup() {
  QFETCH(QString, markup);
  QFETCH(QString, plain);
  QFETCH(QString, kinds);
  QCOMPARE(MarkupPlainText(markup), plain);
  QString seen;
  // The kind's number indexes the string, so the enum must keep the order text, gap, image, new
  // line; reordering it would swap the letters.
  for (const MarkupRun& run : ParseMarkup(markup)) seen += "TGIN"[int(run.kind)];
  QCOMPARE(seen, kinds);
  // What a disk gives shows as it is once escaped.
  QCOMPARE(MarkupPlainText(EscapeMarkup(markup)), markup);
  // The colour ends with its closing tag: x is red, while y has an invalid colour, meaning none
  // was set.
  const auto runs = ParseMarkup("<span style=\"color:#FF0000\">x</span>y");
  QCOMPARE(runs.at(0).color, QColor(255, 0, 0));
  QVERIFY(!runs.at(1).color.isValid());
}

// Creates the application object that widgets need before any test runs. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(SmallControlsTest)
#include "small_controls_test.moc"
