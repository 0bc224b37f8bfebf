#include <QtTest>
#include <QScrollBar>

#include "ui/controls/column_stretch.h"
#include "ui/controls/list_control.h"

// Columns keep their widths at the layout's size (and scroll when narrower); a wider list
// shares the extra among the growing columns by their widths, to the last pixel.
class ColumnStretchTest : public QObject {
  Q_OBJECT
 private slots:
  void WidthsForTheRoomGiven() {
    const std::vector<int> widths = {330, 210, 110};
    QCOMPARE(CColumnStretch::WidthsFor(widths, {0, 1}, 650), widths);
    QCOMPARE(CColumnStretch::WidthsFor(widths, {0, 1}, 400), widths);
    QCOMPARE(CColumnStretch::WidthsFor(widths, {0, 1}, 1190), (std::vector<int>{660, 420, 110}));
    QCOMPARE(CColumnStretch::WidthsFor(widths, {0, 1, 2}, 651), (std::vector<int>{330, 210, 111}));
    QCOMPARE(CColumnStretch::WidthsFor(widths, {}, 2000), widths);
    QCOMPARE(CColumnStretch::WidthsFor(widths, {7}, 2000), widths);  // no such column
  }

  void AListFollowsItsViewport() {
    CListUI list;
    for (int w : {120, 80}) list.AddHeaderItem(QString(), QString(), w);
    new CColumnStretch(&list, {120, 80}, {0});
    list.resize(600, 200);
    list.show();
    QVERIFY(QTest::qWaitFor([&] { return list.horizontalHeader()->sectionSize(0) > 120; }));
    QCOMPARE(list.horizontalHeader()->sectionSize(0) + list.horizontalHeader()->sectionSize(1),
             list.viewport()->width());
    QCOMPARE(list.horizontalHeader()->sectionSize(1), 80);
    list.resize(150, 200);
    QVERIFY(QTest::qWaitFor([&] { return list.horizontalHeader()->sectionSize(0) == 120; }));
  }

  // A column made narrower than the header's smallest section (a check-box column) is counted
  // at the width the header gives it, and a width set later gives its room to the growing
  // column: the columns fill the viewport to the pixel, with no scroll bar.
  void TheColumnsFillTheViewportExactly() {
    CListUI list;
    QHeaderView* header = list.horizontalHeader();
    const int narrow = header->minimumSectionSize() - 4;
    QVERIFY(narrow > 0);
    const std::vector<int> widths = {narrow, 120, 190};
    for (int w : widths) list.AddHeaderItem(QString(), QString(), w);
    auto* stretch = new CColumnStretch(&list, widths, {1});
    list.resize(600, 200);
    list.show();
    const auto filled = [&] {
      return header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2) == list.viewport()->width();
    };
    QVERIFY(QTest::qWaitFor(filled));
    QCOMPARE(header->sectionSize(0), header->minimumSectionSize());
    QCOMPARE(list.horizontalScrollBar()->maximum(), 0);
    const int before = header->sectionSize(1);
    stretch->SetWidth(2, 60);
    QCOMPARE(header->sectionSize(2), 60);
    QCOMPARE(header->sectionSize(1), before + 130);
    QVERIFY(filled());
  }
};

QTEST_MAIN(ColumnStretchTest)
#include "column_stretch_test.moc"
