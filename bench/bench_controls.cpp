// The program's controls at scale, on Qt's offscreen platform: a found-file list of a million
// rows and a file tree of 100,000 folders. Each figure is the best of a few runs; the plain
// vector and std::stable_sort figures are measured in the same run on the same data.
//   bench_controls [rows] [--out results.md]
#include <malloc.h>

#include <QApplication>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/found_file_record.h"
#include "ui/controls/file_tree.h"
#include "ui/controls/list_control.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the fastest of the runs in seconds, since noise from the machine only adds time. The
// before step runs ahead of each run and outside the clock; without one, a run starts from the
// state the last one left.
double Seconds(const std::function<void()>& work, int runs = 3, const std::function<void()>& before = {}) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    if (before) before();
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// The fixed seed repeats the same random sequence on each start, so figures of different runs are
// for like data. The vector gets its full size at once because callers keep pointers into it.
std::vector<FoundFileRecord> MakeRecords(int count) {
  static const char* const kExtensions[] = {"jpg", "JPG", "png", "doc", "mp3", "avi", "zip", "pdf", "txt", "xls"};
  std::mt19937 random(20261218);
  std::vector<FoundFileRecord> records(count);
  for (int i = 0; i < count; ++i) {
    FoundFileRecord& r = records[i];
    ClearRecord(&r);
    r.recordIndex = i + 1;
    r.isFolder = random() % 20 == 0;
    r.size = r.isFolder ? 0 : random() % (64u << 20);
    r.lastWrite = 130000000000000000ull + random() % 5000000000000000ull;
    // A quarter of the records get 0, which gives the created-time sort a long block of equal
    // keys; the rest subtract at most a small part of lastWrite, so the value can't wrap below
    // zero.
    r.created = random() % 4 == 0 ? 0 : r.lastWrite - random() % 1000000000000ull;
    char name[64];
    std::snprintf(name, sizeof name, "%s_%06u.%s", random() % 2 ? "IMG" : "doc", unsigned(random() % 400000),
                  kExtensions[random() % 10]);
    SetRecordName(&r, name);
  }
  return records;
}

// A row's tag is the address of its record, as BenchList fills it in. The record vector must
// therefore outlive the list and never reallocate while rows exist.
const FoundFileRecord& Rec(const ListRow& row) { return *reinterpret_cast<const FoundFileRecord*>(row.Tag()); }

// Looks for the last dot within the bytes strnlen allows, so a name that fills the whole array
// without a terminator is not overrun: "a.tar.gz" gives "gz", a name without a dot gives "". The
// result points into the record and lives no longer than it.
const char* Extension(const FoundFileRecord& r) {
  const char* dot = static_cast<const char*>(memrchr(r.name, '.', strnlen(r.name, kRecordNameBytes)));
  return dot ? dot + 1 : "";
}

// The file list's comparisons, one per column, on the record itself.
int CompareName(const FoundFileRecord& a, const FoundFileRecord& b) { return strcasecmp(a.name, b.name); }
// Folders come before files, and two folders tie because their size is 0. The comparisons give -1,
// 0 or 1 rather than a difference, which could overflow or be cut when narrowed to int: 5 against
// 9 gives -1, 9 against 5 gives 1.
int CompareSize(const FoundFileRecord& a, const FoundFileRecord& b) {
  if (a.isFolder != b.isFolder) return a.isFolder ? -1 : 1;
  return a.size < b.size ? -1 : a.size > b.size;
}
int CompareModified(const FoundFileRecord& a, const FoundFileRecord& b) {
  return a.lastWrite < b.lastWrite ? -1 : a.lastWrite > b.lastWrite;
}
int CompareCreated(const FoundFileRecord& a, const FoundFileRecord& b) {
  return a.created < b.created ? -1 : a.created > b.created;
}
// Case is ignored, so "jpg" and "JPG" tie. The ten extensions make only nine groups, so nearly the
// whole order within this sort rests on stability.
int CompareType(const FoundFileRecord& a, const FoundFileRecord& b) { return strcasecmp(Extension(a), Extension(b)); }

// Both functions of an entry must order alike: BenchList sorts pointers with compare and rows with
// rowCompare, then expects the same result.
struct Column {
  const char* name;
  int (*compare)(const FoundFileRecord&, const FoundFileRecord&);
  ListItemCompareFunc rowCompare;
};

// The record comparison is a template argument, so each column gets a function of its own with the
// list's signature and the user pointer stays unused.
template <int (*F)(const FoundFileRecord&, const FoundFileRecord&)>
int RowCompare(const ListRow& a, const ListRow& b, void*) {
  return F(Rec(a), Rec(b));
}

const Column kColumns[] = {
    {"FileName", CompareName, RowCompare<CompareName>},
    {"Size", CompareSize, RowCompare<CompareSize>},
    {"ModifiedTime", CompareModified, RowCompare<CompareModified>},
    {"CreatedTime", CompareCreated, RowCompare<CompareCreated>},
    {"Type", CompareType, RowCompare<CompareType>},
};

// Texts drawn from the record: the rows keep no strings.
class RecordTextProvider : public IListTextProvider {
 public:
  // Column numbers follow the order of the headers in MakeList: 1 is FileName, 2 Size, 6 Type. The
  // others get a fixed placeholder, so no date or path formatting enters the paint times.
  QString GetItemText(const CListUI&, const ListRow& row, int, int column) const override {
    const FoundFileRecord& r = Rec(row);
    switch (column) {
      case 1: return QString::fromUtf8(r.name, int(strnlen(r.name, kRecordNameBytes)));
      case 2: return r.isFolder ? QString() : QString::number(r.size);
      case 6: return r.isFolder ? QStringLiteral("folder") : QString::fromUtf8(Extension(r));
      default: return QStringLiteral("    ----    ");
    }
  }
};

// The same rows as plain data: the record pointer, a (null) pointer to cells, the check bits,
// the kind and the flags, 24 bytes.
struct PlainRow {
  const FoundFileRecord* record;
  void* cells;
  uint16_t checkBoxes, checked;
  uint8_t kind, flags;
};
// Two pointers, two 16-bit fields and two bytes make 8 + 8 + 4 + 2 = 22 bytes, padded to 24 for
// the pointers' alignment on a 64-bit build.
static_assert(sizeof(PlainRow) == 24);

// One row of the printed table, already formatted. Measures without a plain counterpart leave
// plain and ratio empty. The texts go between pipes unescaped, so they must not contain one.
struct Line {
  std::string what, control, plain, ratio, note;
};

std::string Ms(double s) {
  char b[32];
  std::snprintf(b, sizeof b, s < 1e-3 ? "%.3f ms" : "%.1f ms", s * 1e3);
  return b;
}
std::string Ratio(double a, double b) {
  char t[32];
  std::snprintf(t, sizeof t, "%.2fx", b > 0 ? a / b : 0.0);
  return t;
}

// The order of the headers fixes the column numbers that RecordTextProvider switches on; change
// both together.
void MakeList(CListUI& list) {
  const char* headers[] = {"CheckAll", "FileName", "Size", "ModifiedTime", "CreatedTime", "Path", "Type"};
  const int widths[] = {21, 180, 80, 120, 120, 190, 100};
  for (int c = 0; c < 7; ++c) list.AddHeaderItem(headers[c], headers[c], widths[c]);
  list.ApplyAttribute("itemcheckimgsize", "17,17");
  list.resize(1000, 600);
  list.show();
}

void BenchList(int rowCount, std::vector<Line>& lines) {
  const std::vector<FoundFileRecord> records = MakeRecords(rowCount);
  std::vector<quintptr> tags(records.size());
  for (size_t i = 0; i < records.size(); ++i) tags[i] = reinterpret_cast<quintptr>(&records[i]);
  const std::string rows = std::to_string(rowCount) + " rows";

  // Filling: the control (rows, model, view) against the same rows in a plain vector.
  const double plainFill = Seconds([&] {
    // The vector lives inside the timed work, so its allocation and release count as well as the
    // copying.
    std::vector<PlainRow> plain;
    plain.reserve(records.size());
    for (const FoundFileRecord& r : records) plain.push_back({&r, nullptr, 1u, 0u, 2u, 0u});
    // Emits no instruction but tells the compiler that the vector's memory may be read here, so it
    // can't drop the fill as unused.
    asm volatile("" : : "r"(plain.data()) : "memory");
  });
  RecordTextProvider provider;
  double controlFill = 1e30;
  size_t bytesPerRow = 0;
  for (int run = 0; run < 3; ++run) {
    CListUI probe;
    MakeList(probe);
    probe.SetTextProvider(&provider);
    // Handles the events left by showing the widget, so that neither the heap reading nor the
    // clock charges them to the fill.
    QApplication::processEvents();
    const size_t before = HeapInUse();
    const auto start = Clock::now();
    probe.AddRows(tags, ListRowKind::ImageTextElement, 1u);
    // Inside the clock on purpose: layout and painting that the new rows have queued belong to the
    // cost of filling.
    QApplication::processEvents();
    controlFill = std::min(controlFill, std::chrono::duration<double>(Clock::now() - start).count());
    // Records and tags were allocated before the first reading, so they are not counted. The value
    // of the last run is the one reported.
    bytesPerRow = (HeapInUse() - before) / size_t(rowCount);
  }
  lines.push_back({"fill " + rows, Ms(controlFill), Ms(plainFill), Ratio(controlFill, plainFill), "target <= 2x"});
  lines.push_back({"memory per row beyond the record", std::to_string(bytesPerRow) + " B", "", "",
                   "target <= 64 B (rows, model and view)"});

  // This one list serves all the measures below, each starting from what the one before left. It
  // is declared after records and provider, so it is destroyed before them.
  CListUI list;
  MakeList(list);
  list.SetTextProvider(&provider);
  list.AddRows(tags, ListRowKind::ImageTextElement, 1u);
  QApplication::processEvents();

  // Sorting by each column: the control's stable sort against std::stable_sort of the same
  // record pointers in the same order, with the same comparison.
  // Both start from the order of the fill for every run.
  std::vector<const FoundFileRecord*> fillOrder(rowCount);
  for (int i = 0; i < rowCount; ++i) fillOrder[i] = &records[i];
  // The tags are addresses within one vector, so ascending tags are the order of the fill.
  ListItemCompareFunc byFillOrder = [](const ListRow& a, const ListRow& b, void*) {
    return a.Tag() < b.Tag() ? -1 : a.Tag() > b.Tag();
  };
  for (const Column& column : kColumns) {
    // Declared outside the timed work because the sorted pointers of the last run are the
    // reference for the order check below.
    std::vector<const FoundFileRecord*> keys;
    const double plain = Seconds(
        [&] {
          std::stable_sort(keys.begin(), keys.end(),
                           [&](const FoundFileRecord* a, const FoundFileRecord* b) { return column.compare(*a, *b) < 0; });
        },
        2, [&] { keys = fillOrder; });
    // Going back to the fill order before each run matters twice: an already sorted list could
    // sort faster, and equal keys would otherwise keep the previous column's order and differ from
    // the plain sort.
    const double control = Seconds([&] { list.SortItems(column.rowCompare, nullptr); }, 2,
                                   [&] { list.SortItems(byFillOrder, nullptr); });
    // Two stable sorts from the same start with the same comparison have exactly one possible
    // result, so even ties must match pointer for pointer. The first difference goes to stderr,
    // which keeps the table on stdout intact, and the run goes on.
    for (int i = 0; i < rowCount; ++i)
      if (&Rec(list.Row(i)) != keys[i]) {
        std::fprintf(stderr, "sort by %s differs at %d\n", column.name, i);
        break;
      }
    lines.push_back({std::string("sort by ") + column.name, Ms(control), Ms(plain), Ratio(control, plain),
                     "target <= 2x; same order checked"});
  }

  const double range = Seconds([&] { list.SelectRange(0, rowCount - 1); QApplication::processEvents(); }, 3,
                               [&] { list.UnSelectAllItems(); });
  lines.push_back({"select a range of all rows (Shift click)", Ms(range), "", "", ""});
  // The mirror of the measure above: each run starts with all rows selected, and only the call is
  // timed, without the event loop's turn.
  const double unselect = Seconds([&] { list.UnSelectAllItems(); }, 3, [&] { list.SelectRange(0, rowCount - 1); });
  lines.push_back({"unselect all", Ms(unselect), "", "", ""});
  const double checkAll = Seconds([&] {
    for (int i = 0; i < rowCount; ++i) list.SetColumnChecked(i, 0, true);
    // One update after the loop, so the viewport is painted in the processEvents call and not row
    // by row.
    list.viewport()->update();
    QApplication::processEvents();
  });
  lines.push_back({"check every row", Ms(checkAll), "", "", ""});
  QScrollBar* bar = list.verticalScrollBar();
  // Starts halfway down to leave room for the page steps; the repaint that follows keeps the cost
  // of this jump out of the first run.
  bar->setValue(bar->maximum() / 2);
  list.viewport()->repaint();
  const double scroll = Seconds([&] {
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // Unlike update, repaint paints before it returns, so the painting falls within the clock.
    list.viewport()->repaint();
  }, 5);
  lines.push_back({"scroll one page and paint it", Ms(scroll), "", "", ""});
}

// Root > 100 folders > 10 folders each > 99 folders each: 100,101 folders.
void BuildTree(CFileTreeUI& tree, std::vector<CTreeNodeUI*>& sample) {
  tree.BeginUpdate();
  CTreeNodeUI* root = tree.AddNode(nullptr, "Root");
  // Assigning drops the pointers of an earlier build, whose tree may be gone by now.
  sample = {root};
  for (int a = 0; a < 100; ++a) {
    CTreeNodeUI* top = tree.AddNode(root, QString("folder %1").arg(a));
    for (int b = 0; b < 10; ++b) {
      CTreeNodeUI* mid = tree.AddNode(top, QString("folder %1.%2").arg(a).arg(b));
      for (int c = 0; c < 99; ++c) {
        CTreeNodeUI* leaf = tree.AddNode(mid, QString("folder %1.%2.%3").arg(a).arg(b).arg(c));
        // The samples are added as the loops close, innermost first: leaf at index 1, middle
        // folder at 2, top folder at 3. BenchTree relies on these positions.
        if (a == 0 && b == 0 && c == 0) sample.push_back(leaf);
      }
      if (a == 0 && b == 0) sample.push_back(mid);
    }
    if (a == 0) sample.push_back(top);
  }
  tree.EndUpdate();
}

// Counts the node itself too: a middle folder gives 1 + 99 = 100, a top folder 1 + 10 * 100 =
// 1,001. The recursion goes as deep as the tree, four levels here.
int SubtreeSize(const CTreeNodeUI* node) {
  int n = 1;
  for (int i = 0; i < node->GetChildCount(); ++i) n += SubtreeSize(node->GetChildNode(i));
  return n;
}

void BenchTree(std::vector<Line>& lines) {
  std::vector<CTreeNodeUI*> sample;
  double build = 1e30;
  for (int run = 0; run < 2; ++run) {
    CFileTreeUI probe;
    probe.resize(300, 600);
    probe.show();
    // A single run per call, because each build needs a new, empty tree; the outer loop takes the
    // better of the two.
    build = std::min(build, Seconds([&] { BuildTree(probe, sample); QApplication::processEvents(); }, 1));
  }
  lines.push_back({"file tree: build 100,101 folders", Ms(build), "", "", ""});
  CFileTreeUI tree;
  tree.resize(300, 600);
  tree.show();
  BuildTree(tree, sample);
  tree.SetFolderExpanded(sample[0], true);
  // Opening the root and its 100 top folders brings 1 + 100 + 1,000 = 1,101 rows into view, the
  // count given in the scroll line's note.
  for (int i = 0; i < sample[0]->GetChildCount(); ++i) tree.SetFolderExpanded(sample[0]->GetChildNode(i), true);
  QApplication::processEvents();
  // sample: root, the first leaf, the first middle folder, the first top folder.
  const char* names[] = {"the root", "a leaf", "a folder of 99", "a folder of 1,000"};
  for (int i : {1, 2, 3, 0}) {
    CTreeNodeUI* node = sample[i];
    const int size = SubtreeSize(node);
    bool on = false;
    const double t = Seconds([&] {
      // Flipping the state each run makes every call a real change, so checks and unchecks
      // alternate. The untimed processEvents first clears the painting queued by the previous
      // flip.
      on = !on;
      tree.OnCheckBoxChanged(node, on);
    }, 6, [&] { QApplication::processEvents(); });
    char note[96];
    // Seconds to nanoseconds, shared over the subtree: 2 ms for the root's 100,101 nodes prints as
    // 20 ns per node. Similar figures across the four sizes mean linear cost.
    std::snprintf(note, sizeof note, "%d nodes, %.0f ns per node", size, t * 1e9 / size);
    lines.push_back({std::string("file tree: check ") + names[i], Ms(t), "", "", note});
  }
  const double paint = Seconds([&] {
    tree.OnCheckBoxChanged(sample[0], !sample[0]->IsChecked());
    tree.viewport()->repaint();
  }, 5);
  lines.push_back({"file tree: check the root and paint the shown rows", Ms(paint), "", "", ""});
  QScrollBar* bar = tree.verticalScrollBar();
  const double scroll = Seconds([&] {
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    tree.viewport()->repaint();
  }, 5);
  lines.push_back({"file tree: scroll one page and paint it", Ms(scroll), "", "", "1,101 rows shown"});
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform when constructed. A platform already
  // set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int rows = 1000000;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    // The option consumes the argument after it; other arguments are read as the row count, and
    // the last one wins.
    if (!std::strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
    else rows = std::atoi(argv[i]);
  }
  std::vector<Line> lines;
  BenchList(rows, lines);
  BenchTree(lines);
  std::string table = "| measure | control | plain | ratio | note |\n|---|---|---|---|---|\n";
  for (const Line& l : lines) table += "| " + l.what + " | " + l.control + " | " + l.plain + " | " + l.ratio + " | " + l.note + " |\n";
  std::fputs(table.c_str(), stdout);
  if (out) {
    if (FILE* f = std::fopen(out, "w")) {
      std::fputs(table.c_str(), f);
      std::fclose(f);
    }
  }
  return 0;
}
