/*
 * Exercises the tree lists CListExUI and CDiskListUI through shown widgets and their public calls:
 * inertial wheel scrolling, expanding and collapsing, node markup, removal and selection. The
 * tests build their own lists, mostly through the two fixtures, so none depends on another's state
 * or order. Nodes carry their current row number, and the checks go from node to row because
 * insertions and removals shift the rows below.
 */
#include <QScrollBar>
#include <QtTest>

#include "control_test_support.h"
#include "ui/controls/tree_list.h"

using Node = CListExUI::Node;

namespace {

// A disk list with one header column: disk 0 with partitions p0..p2, disk 1 with p3.
struct DiskFixture {
  // Rows come out depth first: disk0 is row 0, its partitions rows 1 to 3, disk1 row 4 and its
  // partition row 5. Tests that use bare row numbers rely on this order.
  CDiskListUI list;
  Node* disk0 = nullptr;
  Node* disk1 = nullptr;
  std::vector<Node*> partitions;
  DiskFixture() {
    list.AddHeaderItem("Name", "Name", 200);
    disk0 = list.AddRow(nullptr, 100);
    for (int i = 0; i < 3; ++i) partitions.push_back(list.AddRow(disk0, i));
    disk1 = list.AddRow(nullptr, 101);
    partitions.push_back(list.AddRow(disk1, 3));
    list.resize(300, 200);
    list.show();
  }
};

// A list tall enough to scroll, scrolled to `position`.
struct ScrollFixture {
  CListExUI list;
  explicit ScrollFixture(int position) {
    list.AddHeaderItem("Name", "Name", 200);
    for (int i = 0; i < 200; ++i) list.AddNode(QString("row %1").arg(i));
    list.resize(300, 200);
    list.show();
    // A scroll bar clamps a value to its range, so the rows, size and show must come first;
    // otherwise the position could be cut short.
    list.verticalScrollBar()->setValue(position);
  }
};

}  // namespace

class TreeListTest : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test ties this to wheelNotches by the _data suffix and runs that test once per row, so the
  // two names must change together.
  void wheelNotches_data();
  void wheelNotches();
  void wheelSteps();
  void wheelStopsAtTheEnds();
  void expandAndCollapse();
  void nodeMarkup();
  void removeNodeWhileSelected();
  void removeAll();
  void collapsedSelectionDoesNotReturn();
  void showingTheListKeepsCollapsedRowsHidden();
  void rowKinds();
};

// Notches given as a string of 'u' (up) and 'd' (down), each taken at once after the other.
void TreeListTest::wheelNotches_data() {
  // Column names and types must match the QFETCH lines in wheelNotches.
  QTest::addColumn<QString>("notches");
  QTest::addColumn<int>("speed");
  QTest::addColumn<int>("frames");
  QTest::newRow("one up") << "u" << 10 << 12;
  QTest::newRow("one down") << "d" << -10 << 12;
  QTest::newRow("two up") << "uu" << 20 << 16;
  // A notch against the motion doesn't just subtract: 10 - 10 would leave 0, but the list must
  // turn round at -6 over a shorter run of 8 frames.
  QTest::newRow("down during up") << "ud" << -6 << 8;
  QTest::newRow("up during down") << "du" << 6 << 8;
  // Fifteen notches at 10 each would make 150, so this row passes only if the speed is capped.
  QTest::newRow("many up stop at 100") << "uuuuuuuuuuuuuuu" << 100 << 40;
  QTest::newRow("many down stop at -100") << "ddddddddddddddd" << -100 << 40;
}

void TreeListTest::wheelNotches() {
  QFETCH(QString, notches);
  QFETCH(int, speed);
  QFETCH(int, frames);
  ScrollFixture f(500);
  for (QChar c : notches) f.list.WheelNotch(c == 'u' ? 0 : 1);
  QCOMPARE(f.list.GetWheelScrollState().speed, speed);
  QCOMPARE(int(f.list.GetWheelScrollState().totalFrames), frames);
  // No event loop runs between the notches, so no frame has been used up and both counts agree.
  QCOMPARE(int(f.list.GetWheelScrollState().framesLeft), frames);
}

// Drives the timer by hand and records how far each tick moves the bar. Up lowers the value, so
// position - now is positive for up and negative for down.
void TreeListTest::wheelSteps() {
  for (int direction : {0, 1}) {
    ScrollFixture f(500);
    f.list.WheelNotch(direction);
    QList<int> steps;
    int position = f.list.verticalScrollBar()->value();
    // The limit of 20 ticks ends the loop even if the run never stops.
    for (int tick = 0; tick < 20 && f.list.GetWheelScrollState().totalFrames != 0; ++tick) {
      f.list.WheelScrollTimer();
      const int now = f.list.verticalScrollBar()->value();
      if (now != position) steps << position - now;
      position = now;
    }
    const int sign = direction == 0 ? 1 : -1;
    QList<int> expected;
    // The steps slow down and add up to 50, so an upward notch goes from 500 to 450.
    for (int s : {9, 9, 8, 7, 6, 5, 3, 2, 1}) expected << sign * s;
    QCOMPARE(steps, expected);
    QCOMPARE(f.list.GetWheelScrollState().speed, 0);  // the tenth tick stopped it
  }
}

void TreeListTest::wheelStopsAtTheEnds() {
  ScrollFixture top(0);
  top.list.WheelNotch(0);
  // Already at the top, the bar can't move, so the first tick must end the run instead of using up
  // its frames.
  top.list.WheelScrollTimer();
  QCOMPARE(top.list.GetWheelScrollState().totalFrames, 0u);
  ScrollFixture bottom(0);
  // The maximum is known only once the list is laid out, hence the start at 0 and the move
  // afterwards.
  bottom.list.verticalScrollBar()->setValue(bottom.list.verticalScrollBar()->maximum());
  bottom.list.WheelNotch(1);
  bottom.list.WheelScrollTimer();
  QCOMPARE(bottom.list.GetWheelScrollState().totalFrames, 0u);
}

void TreeListTest::expandAndCollapse() {
  DiskFixture f;
  // Top rows start expanded; rows below start collapsed.
  QVERIFY(f.disk0->expanded);
  QVERIFY(f.list.IsRowVisible(f.partitions[0]->row));
  // Goes in directly below partitions[0] and pushes the later rows down by one.
  Node* nested = f.list.AddRow(f.partitions[0], 7);  // under a collapsed partition row
  QVERIFY(!f.list.IsRowVisible(nested->row));
  f.list.ExpandNode(f.disk0, false);
  for (int i = 0; i < 3; ++i) QVERIFY(!f.list.IsRowVisible(f.partitions[i]->row));
  QVERIFY(!f.list.IsRowVisible(nested->row));
  QVERIFY(f.list.IsRowVisible(f.partitions[3]->row));  // the other disk's row
  f.list.ExpandNode(f.disk0, true);
  for (int i = 0; i < 3; ++i) QVERIFY(f.list.IsRowVisible(f.partitions[i]->row));
  QVERIFY(!f.list.IsRowVisible(nested->row));  // its own parent is still collapsed
  f.list.ExpandNode(f.partitions[0], true);
  QVERIFY(f.list.IsRowVisible(nested->row));
  QCOMPARE(f.list.GetRowNode(nested->row), nested);
  QCOMPARE(nested->row, f.partitions[0]->row + 1);
}

void TreeListTest::nodeMarkup() {
  CListExUI list;
  list.AddHeaderItem("Name", "", 200);
  Node* n0 = list.AddNode("top");
  // One "x 6" starts the text, then one "x 18" per level below the top; the flag's last number is
  // 1 when expanded, 0 when collapsed.
  QCOMPARE(list.GetColumnText(n0->row, 0), QString("<x 6><a><i expand_flag.png 2 1></a>top"));
  Node* n1 = list.AddNode("one", n0);
  QCOMPARE(list.GetColumnText(n1->row, 0), QString("<x 6><x 18><a><i expand_flag.png 2 0></a>one"));
  // Sits three levels below n0, hence three "x 18" in the expected text.
  Node* n3 = list.AddNode("{x 9}three", list.AddNode("two", n1));
  QCOMPARE(list.GetColumnText(n3->row, 0), QString("<x 6><x 18><x 18><x 18>&#123;x 9&#125;three"));  // no flag, text escaped
  list.ExpandNode(n1, true);
  QCOMPARE(list.GetColumnText(n1->row, 0), QString("<x 6><x 18><a><i expand_flag.png 2 1></a>one"));
}

void TreeListTest::removeNodeWhileSelected() {
  DiskFixture f;
  NotificationLog log(&f.list);
  f.list.SelectSingleItem(f.partitions[1]->row);
  QVERIFY(f.list.RemoveNode(f.disk0));
  // Six rows less disk0 and its three partitions leave two, renumbered from 0.
  QCOMPARE(f.list.GetChildCount(), 2);
  QCOMPARE(f.list.GetSelectItemCount(), 0);
  QCOMPARE(f.disk1->row, 0);
  QCOMPARE(f.partitions[3]->row, 1);
  QCOMPARE(f.list.GetRoot()->children.size(), size_t(1));
  QVERIFY(!f.list.RemoveNode(nullptr));
  QVERIFY(!f.list.RemoveNode(f.list.GetRoot()));
  // The list's removal of a node row goes through the tree.
  f.list.SelectSingleItem(1);
  // Removing disk1 at row 0 must also take its selected partition at row 1, leaving no rows and no
  // selection.
  QVERIFY(f.list.RemoveChildAt(0));
  QCOMPARE(f.list.GetChildCount(), 0);
  QCOMPARE(f.list.GetSelectItemCount(), 0);
}

void TreeListTest::removeAll() {
  DiskFixture f;
  f.list.SelectSingleItem(2);
  f.list.RemoveAllChildren();
  QCOMPARE(f.list.GetChildCount(), 0);
  QCOMPARE(f.list.GetFirstSelItem(), -1);
  // The root itself survives, so AddRow(nullptr, ...) still has a parent to add to.
  QVERIFY(f.list.GetRoot()->children.empty());
  // The list works on after it: a new disk with a partition.
  Node* disk = f.list.AddRow(nullptr, 5);
  Node* part = f.list.AddRow(disk, 6);
  QCOMPARE(part->row, 1);
  QVERIFY(f.list.IsRowVisible(part->row));
}

// A selected partition of a disk that is collapsed and then loses the selection must not
// show as selected when the disk is expanded again.
void TreeListTest::collapsedSelectionDoesNotReturn() {
  DiskFixture f;
  f.list.SelectSingleItem(f.partitions[1]->row);
  f.list.ExpandNode(f.disk0, false);
  // Moves the selection while the old row is hidden; the loop below then checks every row for a
  // stale mark.
  f.list.SelectSingleItem(f.disk1->row);
  f.list.ExpandNode(f.disk0, true);
  for (int row = 0; row < f.list.GetChildCount(); ++row)
    QCOMPARE(f.list.IsRowSelected(row), row == f.disk1->row);
}

void TreeListTest::showingTheListKeepsCollapsedRowsHidden() {
  DiskFixture f;
  f.list.ExpandNode(f.disk1, false);
  f.list.hide();
  f.list.show();
  QVERIFY(!f.list.IsRowVisible(f.partitions[3]->row));
  // Asks the view itself as well, since showing the widget could unhide the row there while the
  // node still counts as collapsed.
  QVERIFY(f.list.isRowHidden(f.partitions[3]->row));
}

void TreeListTest::rowKinds() {
  CListExUI tree;
  tree.AddHeaderItem("Name", "", 100);
  QCOMPARE(tree.AddChild(ListRowKind::LabelElement), -1);  // label rows come through AddNode
  QVERIFY(!tree.InsertChild(0, ListRowKind::LabelElement));
  const int plain = tree.AddChild(ListRowKind::TextElement);
  QVERIFY(!tree.RemoveChildAt(plain));  // a foreign row kind
  DiskFixture f;
  QCOMPARE(f.list.GetRowTypeName(0), QString("ListImageTextNodeUI"));
  // Unlike the rows made by AddRow, this one was added directly, so the disk list must refuse to
  // remove it too.
  const int row = f.list.AddChild(ListRowKind::ImageTextElement);
  QVERIFY(!f.list.RemoveChildAt(row));
}

// Supplies main with a QApplication, which the widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(TreeListTest)
#include "tree_list_test.moc"
