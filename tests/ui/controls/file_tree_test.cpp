/*
 * Checks the tree's check-box rules and its expanding, selecting and removing of nodes on a small
 * fixed tree. Each test builds its own TreeFixture, acts through Click or the tree's methods, and
 * reads the nodes back, often as the string from States. The fixture's log counts the
 * notifications sent meanwhile. SetCheckedQuiet leaves the nodes above to a separate call of
 * UpdateAncestorCheckState, which is why the scripts have an "update" step.
 */
#include <QtTest>

#include "control_test_support.h"
#include "ui/controls/file_tree.h"

namespace {

// Three levels: category A with groups B1..B3, each group with two files C<group><file>.
struct TreeFixture {
  // Must stay ahead of log, whose initializer connects to the tree.
  CFileTreeUI tree;
  NotificationLog log{&tree};
  TreeFixture() {
    CTreeNodeUI* a = tree.AddNode(nullptr, "A", "A");
    for (int g = 1; g <= 3; ++g) {
      CTreeNodeUI* b = tree.AddNode(a, QString("B%1").arg(g), QString("B%1").arg(g));
      for (int c = 1; c <= 2; ++c) tree.AddNode(b, QString("C%1%2").arg(g).arg(c), QString("C%1%2").arg(g).arg(c));
    }
    // The tree gets a size and is shown so that row rectangles and mouse positions are real.
    tree.resize(300, 400);
    tree.show();
  }
  CTreeNodeUI* N(const QString& name) const { return tree.FindNode(name); }
  // The user's click on a node's box, through the view's model.
  void Click(const QString& name) {
    const QModelIndex index = tree.IndexOfNode(N(name));
    // Asks for Checked on anything not fully checked, a partial box included. The case "clicking a
    // partial box unchecks its subtree" expects the opposite outcome, so for such a box the tree
    // decides, not the value passed here.
    tree.model()->setData(index, tree.model()->data(index, Qt::CheckStateRole) == Qt::Checked ? Qt::Unchecked : Qt::Checked,
                          Qt::CheckStateRole);
  }
  // "u", "c" or "p" for every node, in the order A B1 C11 C12 B2 C21 C22 B3 C31 C32.
  QString States() const {
    QString out;
    std::vector<const CTreeNodeUI*> stack{tree.GetRoot()->GetChildNode(0)};
    while (!stack.empty()) {
      const CTreeNodeUI* n = stack.back();
      stack.pop_back();
      // Partial is asked first because a partly checked node also counts as checked and would
      // otherwise come out as "c".
      out += n->IsUnAllSelected() ? 'p' : n->IsChecked() ? 'c' : 'u';
      // Pushed from last to first, so that the first child is taken off the stack next.
      for (int i = n->GetChildCount() - 1; i >= 0; --i) stack.push_back(n->GetChildNode(i));
    }
    return out;
  }
};

}  // namespace

// Qt Test runs each private slot as a test. A slot with the suffix _data fills a table first, and
// its namesake then runs once for each row.
class FileTreeTest : public QObject {
  Q_OBJECT
 private slots:
  void propagation_data();
  void propagation();
  void checkingSendsOneNotification();
  void childCountHelpers();
  void partialFlagDoesNotLinger();
  void viewShowsTheStates();
  void expandAndCollapse();
  void doubleClickToggles();
  void removeCheckedNode();
  void selectNode();
};

// Steps: "click X" (the user's click), "quiet X 1|0" (SetCheckedQuiet), then the states of
// A B1 C11 C12 B2 C21 C22 B3 C31 C32.
void FileTreeTest::propagation_data() {
  QTest::addColumn<QString>("script");
  QTest::addColumn<QString>("states");
  QTest::newRow("check the category") << "click A" << "cccccccccc";
  QTest::newRow("uncheck the category") << "click A; click A" << "uuuuuuuuuu";
  // One file of two makes its group partial, and a partial group makes the category partial: A is
  // p, B1 is p, C11 is c, and the rest stay u.
  QTest::newRow("check one file") << "click C11" << "ppcuuuuuuu";
  QTest::newRow("check both files of a group") << "click C11; click C12" << "pcccuuuuuu";
  // Unchecking B2 clears its two files as well. A falls back to partial since B1 and B3 are still
  // full.
  QTest::newRow("one of three groups unchecked") << "click A; click B2" << "pcccuuuccc";
  QTest::newRow("all three groups unchecked") << "click A; click B1; click B2; click B3" << "uuuuuuuuuu";
  QTest::newRow("all three groups checked") << "click B1; click B2; click B3" << "cccccccccc";
  QTest::newRow("partly checked child keeps the parent partial") << "click C21" << "puuupcuuuu";
  QTest::newRow("clicking a partial box unchecks its subtree") << "click C11; click B1" << "uuuuuuuuuu";
  // C32 stays checked, so B3 and A are partial: p for A, six u for B1 and B2 with their files,
  // then p, u, c for B3, C31 and C32.
  QTest::newRow("unchecking the last file of a full group") << "click B3; click C31" << "puuuuuupuc";
  QTest::newRow("quiet check then the ancestors' rule") << "quiet C22 1; update C22" << "puuupucuuu";
}

void FileTreeTest::propagation() {
  QFETCH(QString, script);
  QFETCH(QString, states);
  TreeFixture f;
  for (const QString& step : SplitScript(script)) {
    // The words are the action, the node's name and, for "quiet", the new state as 1 or 0.
    const QStringList w = step.split(' ');
    if (w[0] == "click") f.Click(w[1]);
    else if (w[0] == "quiet") f.tree.SetCheckedQuiet(f.N(w[1]), w[2] == "1");
    else if (w[0] == "update") f.tree.UpdateAncestorCheckState(f.N(w[1]));
  }
  QCOMPARE(f.States(), states);
}

void FileTreeTest::checkingSendsOneNotification() {
  TreeFixture f;
  f.Click("A");
  // The click changes all ten nodes, but only the clicked one is reported.
  QCOMPARE(f.log.Count("checkboxselectchanged"), 1);
  QCOMPARE(f.log.Last("checkboxselectchanged")->senderName, QString("A"));
  QCOMPARE(f.log.Last("checkboxselectchanged")->node, f.N("A"));
  f.tree.SetChecked(f.N("B1"), false);  // the notifying setter runs the same rules
  QCOMPARE(f.log.Count("checkboxselectchanged"), 2);
  QCOMPARE(f.States(), QString("puuucccccc"));
  f.tree.SetChecked(f.N("B1"), false);  // unchanged: nothing
  QCOMPARE(f.log.Count("checkboxselectchanged"), 2);
}

void FileTreeTest::childCountHelpers() {
  TreeFixture f;
  f.Click("B1");
  f.Click("B2");
  f.Click("C31");  // B3 partly checked
  f.tree.SetCheckedQuiet(f.N("B3"), true);
  f.tree.SetUnAllSelected(f.N("B3"), true);
  CTreeNodeUI* a = f.N("A");
  // Only B1 and B2 count: B3 has its checked flag set, but a partly checked child is left out of
  // this number.
  QCOMPARE(a->GetCheckedChildCount(), 2);
  QVERIFY(a->HasUnAllSelectedChild());
  QVERIFY(!f.N("C11")->HasUnAllSelectedChild());  // no children
  QCOMPARE(f.N("C11")->GetCheckedChildCount(), 0);
}

void FileTreeTest::partialFlagDoesNotLinger() {
  TreeFixture f;
  CTreeNodeUI* b = f.N("B1");
  f.tree.SetUnAllSelected(b, true);
  QVERIFY(!b->IsUnAllSelected());  // counts only on a checked box
  QCOMPARE(b->GetCheckBox().ToCheckState(), Qt::Unchecked);
  f.tree.SetCheckedQuiet(b, true);  // flag first, then checked: the partly checked look
  QVERIFY(b->IsUnAllSelected());
  f.tree.SetCheckedQuiet(b, false);
  f.tree.SetCheckedQuiet(b, true);  // the old flag went with the uncheck
  QVERIFY(b->IsChecked());
  QVERIFY(!b->IsUnAllSelected());
}

void FileTreeTest::viewShowsTheStates() {
  TreeFixture f;
  f.Click("C11");
  const QAbstractItemModel* m = f.tree.model();
  // B1 has one of its two files checked, so the view must get the third state and not a plain yes
  // or no.
  QCOMPARE(m->data(f.tree.IndexOfNode(f.N("B1")), Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
  QCOMPARE(m->data(f.tree.IndexOfNode(f.N("C11")), Qt::CheckStateRole).toInt(), int(Qt::Checked));
  QCOMPARE(m->data(f.tree.IndexOfNode(f.N("C12")), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
  QCOMPARE(m->data(f.tree.IndexOfNode(f.N("B1")), Qt::DisplayRole).toString(), QString("B1"));
}

void FileTreeTest::expandAndCollapse() {
  TreeFixture f;
  // visualRect is invalid for a row that is hidden or lies under a collapsed parent, whatever the
  // scroll position.
  auto shown = [&](const char* name) { return f.tree.visualRect(f.tree.IndexOfNode(f.N(name))).isValid(); };
  f.tree.SetFolderExpanded(f.N("A"), true);
  f.tree.SetFolderExpanded(f.N("B1"), true);
  QVERIFY(shown("B2"));
  QVERIFY(shown("C11"));
  QVERIFY(!shown("C21"));
  f.tree.SetFolderExpanded(f.N("A"), false);
  QVERIFY(!shown("B1"));
  QVERIFY(!shown("C11"));  // grandchildren go too
  // Cleared so that the count below covers just the next expansion. Showing B1's files again along
  // with A must not add a second notification.
  f.log.Clear();
  f.tree.SetFolderExpanded(f.N("A"), true);
  QVERIFY(shown("C11"));   // B1 was left expanded
  QVERIFY(!shown("C21"));  // B2 was not
  QCOMPARE(f.log.Count("itemexpand"), 1);
  // A category without groups is hidden.
  f.tree.SetNodeVisible(f.N("B3"), false);
  QVERIFY(!shown("B3"));
}

void FileTreeTest::doubleClickToggles() {
  TreeFixture f;
  CTreeNodeUI* a = f.N("A");
  // Taken once and used for both double clicks: A is the top row, so opening its children below
  // does not move it.
  const QRect rect = f.tree.visualRect(f.tree.IndexOfNode(a));
  QTest::mouseDClick(f.tree.viewport(), Qt::LeftButton, {}, rect.center() + QPoint(20, 0));
  QVERIFY(a->IsExpanded());
  // The node's own flag and the view's state are checked separately, as they have to change
  // together.
  QVERIFY(f.tree.isExpanded(f.tree.IndexOfNode(a)));
  QCOMPARE(f.log.Count("itemexpand"), 1);
  QTest::mouseDClick(f.tree.viewport(), Qt::LeftButton, {}, rect.center() + QPoint(20, 0));
  QVERIFY(!a->IsExpanded());
  QCOMPARE(f.log.Count("itemexpand"), 2);
}

void FileTreeTest::removeCheckedNode() {
  TreeFixture f;
  f.Click("C11");
  f.tree.RemoveNode(f.N("C11"));
  QCOMPARE(f.N("B1")->GetCheckedChildCount(), 0);
  // RemoveNode does not promise new states for the nodes above, so they are worked out again from
  // C12, a sibling that is still in the tree. With both B1 and A cleared, the nine remaining nodes
  // read u.
  f.tree.UpdateAncestorCheckState(f.N("C12"));
  QCOMPARE(f.States(), QString("uuuuuuuuu"));
  f.tree.RemoveAllChildNodes(f.N("A"));
  QCOMPARE(f.N("A")->GetChildCount(), 0);
  // A removed node must no longer be found by its name.
  QVERIFY(!f.N("B1"));
}

void FileTreeTest::selectNode() {
  TreeFixture f;
  QVERIFY(f.tree.SelectNode(f.N("B2")));
  QCOMPARE(f.tree.GetSelectedNode(), f.N("B2"));
  QCOMPARE(f.log.Count("itemselect"), 1);
  QVERIFY(f.tree.SelectNode(f.N("B2")));  // again: reported again
  QCOMPARE(f.log.Count("itemselect"), 2);
  QCOMPARE(f.log.Last("itemselect")->node, f.N("B2"));
  // N("B2") is looked up afresh here and must not be used after the call, since the node is gone.
  f.tree.RemoveNode(f.N("B2"));  // removing the selected node selects nothing by itself
  QCOMPARE(f.log.Count("itemselect"), 2);
}

QTEST_MAIN(FileTreeTest)
#include "file_tree_test.moc"
