// The result page's data for a big scan: 1,000,000 found files written through a result store,
// then read back as the type query reads them, collected by type, grouped into the type tree,
// the first page of the first group, the list sorted, everything checked and summed. Reading the
// store's record file in the store's own pieces is the yardstick the steps are measured against,
// in the same run; the memory held for the results is set against the records' own size. Last,
// the same records through the real result page (offscreen): the tree and the first page of the
// list control, drawn once, and a sort by a header click.
//
// Usage: bench_results_model [records] [markdown file]   (default 1000000; prints a table)
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/store/scan_result_store.h"
#include "platform/writable_file.h"
#include "services/presentation_helpers.h"
#include "ui/base/skin_loader.h"
#include "ui/controls/control_registry.h"
#include "ui/controls/list_control.h"
#include "ui/results/found_file_results.h"
#include "ui/results_page/results_page.h"

#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A camera card's mix: mostly photos, some of them under the jpeg synonym.
const char* ExtensionFor(uint32_t i) {
  const uint32_t r = (i * 2654435761u) % 100;
  if (r < 40) return ".jpg";
  if (r < 50) return ".JPEG";
  if (r < 60) return ".png";
  if (r < 68) return ".mp3";
  if (r < 75) return ".mp4";
  if (r < 83) return ".docx";
  if (r < 90) return ".pdf";
  if (r < 95) return ".zip";
  if (r < 98) return ".qqq";
  return "";
}

void WriteRecords(CScanResultStore* store, uint32_t count) {
  char name[64];
  for (uint32_t i = 0; i < count; ++i) {
    FoundFileRecord* r = store->NextRecordSlot();
    const uint32_t index = r->recordIndex;
    snprintf(name, sizeof name, "IMG_%07u%s", (index * 7919u) % 10000000u, ExtensionFor(index));
    SetRecordName(r, name);
    r->driveLetter = 'E';
    r->engineKind = kEngineDeepFat;
    r->contentCheck = 1;
    r->itemId = index + 2;
    r->size = 4096 + (static_cast<uint64_t>(index) * 104729u) % (8u << 20);
    r->created = 130000000000000000ull + static_cast<uint64_t>(index) * 10000000ull;
    r->lastWrite = r->created + (index % 977) * 10000000ull;
    store->AddRelation(MakeRelationKey(0, 2), index, r->itemId, nullptr);
  }
}

// The record file read from start to end in the store's pieces of 200 records.
RecordList ReadRecordFile(const std::string& path) {
  WritableFile file;
  RecordList out;
  if (file.OpenForReading(path) != 0) return out;
  uint64_t bytes = 0;
  file.Size(&bytes);
  out.resize(bytes / sizeof(FoundFileRecord));
  const size_t piece = CScanResultStore::kBufferCapacity;
  uint8_t* base = reinterpret_cast<uint8_t*>(out.data());
  const uint64_t total = out.size() * sizeof(FoundFileRecord);
  for (uint64_t at = 0; at < total;) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece, total - at));
    if (file.ReadAt(at, base + at, want, &got) != 0 || got == 0) break;
    at += got;
  }
  return out;
}


}  // namespace

// The same records handed to the result page as the search dialog hands them: grouping, the
// tree, the first group's first page in the list control, one paint; then a header click.
struct PageFigures {
  double showS = 0, paintS = 0, sortS = 0;
  size_t rows = 0;
};
PageFigures ShowThroughThePage(RecordList records, const FileTypeFilter& filter) {
  PageFigures f;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  QWidget* root = LoadSkinLayout(QStringLiteral("xml/RecoverFile.ui"), &window);
  layout->addWidget(root);
  window.resize(1000, 600);
  window.show();
  CFoundFileResults results;
  CResultsPage page(root, &window, &results, nullptr);
  const auto a = Clock::now();
  page.OnSearchFinished(std::move(records), filter);
  const auto b = Clock::now();
  const QPixmap shot = page.FileList()->grab();
  const auto c = Clock::now();
  page.FileList()->GetListHeader()->sectionClicked(static_cast<int>(FileListColumn::kName));
  QApplication::processEvents();
  const auto d = Clock::now();
  f.showS = Seconds(a, b);
  f.paintS = Seconds(b, c);
  f.sortS = Seconds(c, d);
  f.rows = static_cast<size_t>(page.FileList()->GetChildCount());
  return f;
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  RegisterProgramControls(RegisterControlFactory);
  const uint32_t count = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 1000000;
  const std::string markdown = argc > 2 ? argv[2] : "";
  const std::string home = std::filesystem::temp_directory_path() / ("corv-bench-results-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("XDG_DATA_HOME", home.c_str(), 1);

  CScanResultStore store;
  if (store.Open("Pro_Fat_0_results_bench") != 0) {
    fprintf(stderr, "cannot open the store\n");
    return 1;
  }
  const auto t0 = Clock::now();
  WriteRecords(&store, count);
  if (store.Flush() != 0) {
    fprintf(stderr, "flush failed\n");
    return 1;
  }
  const auto t1 = Clock::now();

  // Warm the page cache once so that every figure below reads from memory alike.
  { RecordList warm = ReadRecordFile(store.RecordPath()); }
  const auto t2 = Clock::now();
  RecordList read = ReadRecordFile(store.RecordPath());
  const auto t3 = Clock::now();
  const size_t readCount = read.size();
  // The type query ends by sorting its list by name; the same sort timed apart on the records
  // just read shows how much of collecting it is.
  const auto s0 = Clock::now();
  {
    std::vector<uint32_t> order(read.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return CompareFoundFileRecords(read[a], read[b]); });
    RecordList sorted;
    sorted.reserve(read.size());
    for (uint32_t i : order) sorted.push_back(read[i]);
  }
  const auto s1 = Clock::now();
  read = RecordList();

  FileTypeFilter filter;
  filter.SelectAll();
  // The store stands in for its engine: the search step asks it for the same records.
  const std::string typeFilter = WildcardToRegex(filter.JoinMasks());
  RecordList collected;
  const auto t4 = Clock::now();
  store.GetItemsByType(typeFilter, &collected);
  const auto t5 = Clock::now();
  const size_t collectedCount = collected.size();
  const size_t recordBytes = collectedCount * sizeof(FoundFileRecord);


  const size_t heapBefore = HeapInUse() - collected.capacity() * sizeof(FoundFileRecord);
  CFoundFileResults results;
  const CategoryTexts texts = {"Photo", "Audio", "Video", "Office", "Archive", "Other"};
  const auto t6 = Clock::now();
  results.Replace(std::move(collected), filter, texts);
  const auto t7 = Clock::now();

  // The first group shown, its first page of 100 rows with every cell's text.
  const TypeTreeGroupNode* first = results.Tree().FirstGroupNode();
  results.ShowGroup(first->group);
  const FilePageSlice page = SliceFilePage(results.ListedRows().size(), 100, 0);
  size_t textBytes = 0;
  for (size_t row = page.first; row < page.first + page.count; ++row)
    for (size_t c = 1; c < kFileListColumnCount; ++c)
      textBytes += FileRowText(results.RowRecord(row), static_cast<FileListColumn>(c), &FormatSize).size();
  const auto t8 = Clock::now();
  const size_t shownRows = results.ListedRows().size();

  results.SortByHeaderClick(FileListColumn::kName);
  const auto t9 = Clock::now();
  results.SortByHeaderClick(FileListColumn::kSize);
  results.SortByHeaderClick(FileListColumn::kModified);
  const auto t10 = Clock::now();

  for (const auto& category : results.Tree().categories)
    results.SetCategoryChecked(category.category, true);
  const CheckedSummary summary = results.Summary();
  const auto t11 = Clock::now();
  const size_t heldBytes = HeapInUse() - heapBefore;
  const size_t modelBytes = results.MemoryBytes();
  RecordList toRecover = results.CheckedRecords();
  const auto t12 = Clock::now();
  const size_t groupCount = results.Groups().size();
  const size_t recoverCount = toRecover.size();
  results.Clear();
  const PageFigures page2 = ShowThroughThePage(std::move(toRecover), filter);

  const double readS = Seconds(t2, t3), collectS = Seconds(t4, t5), groupS = Seconds(t6, t7);
  char table[4096];
  snprintf(table, sizeof table,
           "| step | records | seconds | vs reading |\n|---|---:|---:|---:|\n"
           "| write through the store (+ flush) | %u | %.3f | |\n"
           "| read the record file (store's pieces, warm) | %zu | %.3f | 1.00 |\n"
           "| collect by type (store type query, every option) | %zu | %.3f | %.2f |\n"
           "| of which the query's sort by name (timed apart) | %zu | %.3f | %.2f |\n"
           "| group + type tree + marks reset | %zu | %.3f | %.2f |\n"
           "| collect + group | | %.3f | **%.2f** (target <= 2) |\n"
           "| collect + group, against the type query's own reading | | | **%.2f** |\n"
           "| first group's first page (100 rows, all cells) | %zu | %.4f | |\n"
           "| sort by name (largest group) | %zu | %.3f | |\n"
           "| sort by size, then by modified time | %zu | %.3f | |\n"
           "| check all (six categories) + summary | %llu | %.3f | |\n"
           "| checked records in recovery order (copies) | %zu | %.3f | |\n"
           "| result page: group + tree + first page in the list control | %zu | %.3f | |\n"
           "| result page: first page drawn (list control grab) | %zu | %.3f | |\n"
           "| result page: header click on Name (sort + page refilled) | %zu | %.3f | |\n\n"
           "| memory | bytes | vs records |\n|---|---:|---:|\n"
           "| records' own size (346 B each) | %zu | 1.00 |\n"
           "| heap held for the results, all checked (measured) | %zu | **%.3f** (target <= 1.5) |\n"
           "| results object's own count | %zu | %.3f |\n\n"
           "Summary: %llu files, %llu bytes; %zu groups; page text %zu bytes.\n",
           count, Seconds(t0, t1), readCount, readS, collectedCount, collectS, collectS / readS,
           readCount, Seconds(s0, s1), Seconds(s0, s1) / readS,
           collectedCount, groupS, groupS / readS, collectS + groupS, (collectS + groupS) / readS,
           (collectS + groupS) / collectS,
           page.count, Seconds(t7, t8), shownRows, Seconds(t8, t9), shownRows, Seconds(t9, t10),
           static_cast<unsigned long long>(summary.count), Seconds(t10, t11), recoverCount,
           Seconds(t11, t12), page2.rows, page2.showS, page2.rows, page2.paintS, page2.rows, page2.sortS,
           recordBytes, heldBytes, static_cast<double>(heldBytes) / recordBytes,
           modelBytes, static_cast<double>(modelBytes) / recordBytes,
           static_cast<unsigned long long>(summary.count),
           static_cast<unsigned long long>(summary.totalBytes), groupCount, textBytes);
  fputs(table, stdout);
  if (!markdown.empty()) {
    FILE* f = fopen(markdown.c_str(), "a");
    if (f) {
      fputs(table, f);
      fclose(f);
    }
  }
  store.Close();
  std::filesystem::remove_all(home);
  return 0;
}
