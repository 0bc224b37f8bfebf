// Grouping found files by type, the type tree's nodes, the file list's rows, sorting and pages,
// and the check marks with their summary, on records as the engines write them.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/file_time.h"
#include "services/language_manager.h"
#include "ui/controls/inline_markup.h"
#include "ui/results/found_file_results.h"
#include "ui/results/recover_run.h"

namespace {

// Labels for the category nodes, matched to categories by position. They differ from the shipped
// language texts ("Photo" here, "Photos" there), so a node text such as "Photo (3)" shows that the
// array passed to Replace was used.
const CategoryTexts kTexts = {"Photo", "Audio", "Video", "Office", "Archive", "Other"};

// Builds a minimal file record. An index of 0 means "take the next number" from a counter shared
// by all tests in the process, so tests must not rely on the value of an automatic index, only on
// explicit ones. Index, engine and drive together form the key under which a check mark is kept.
FoundFileRecord Make(const std::string& name, uint64_t size = 1, uint32_t index = 0,
                     uint32_t engine = kEngineQuickFat, uint16_t drive = 'C') {
  static uint32_t next = 1;
  FoundFileRecord r;
  ClearRecord(&r);
  SetRecordName(&r, name);
  r.size = size;
  r.recordIndex = index ? index : next++;
  r.engineKind = engine;
  r.driveLetter = drive;
  // Marks the content as good, so a typed file gets its normal icon; CellTexts sets this to 0 to
  // get the error icon.
  r.contentCheck = 1;
  return r;
}

// Converts a calendar time to the file-time number the records store. The check is EXPECT because
// ASSERT contains a plain return and would not compile in a function that returns a value.
uint64_t Time(int year, int month, int day, int h = 0, int m = 0, int s = 0) {
  SystemTime t;
  t.year = year, t.month = month, t.day = day, t.hour = h, t.minute = m, t.second = s;
  uint64_t ft = 0;
  EXPECT_NE(SystemTimeToFileTime(t, &ft), 0);
  return ft;
}

FileTypeFilter AllSelected() {
  FileTypeFilter f;
  f.SelectAll();
  return f;
}

// Returns a reference into the tree held by r, so r must outlive it. Replace brings new nodes,
// which is why the tests call this again after it instead of keeping an earlier reference.
const TypeTreeCategoryNode& Cat(const CFoundFileResults& r, FileTypeCategory c) {
  return r.Tree().categories[static_cast<size_t>(c)];
}

// Reads names through the row lookup, so the result follows the current sort order and holds just
// the rows of the shown group.
std::vector<std::string> Names(const CFoundFileResults& r) {
  std::vector<std::string> out;
  for (size_t i = 0; i < r.ListedRows().size(); ++i) out.push_back(RecordName(r.RowRecord(i)));
  return out;
}

TEST(ResultGrouping, ExtensionsSynonymsCategoriesAndNodeTexts) {
  CFoundFileResults results;
  // The fourteen names mix letter case, synonyms and missing extensions. "README" has no dot and
  // "x." has nothing after it; both must end up in the same group.
  results.Replace({Make("a.JPEG"), Make("b.jpg"), Make("c.Jpeg"), Make("README"), Make("x."),
                   Make("p.htm"), Make("q.html"), Make("s.mp3"), Make("t.qqq"), Make("u.rm"),
                   Make("v.docx"), Make("w.doc"), Make("y.doc"), Make("z.doc")},
                  AllSelected(), kTexts);
  const auto& photo = Cat(results, FileTypeCategory::kPhoto);
  ASSERT_EQ(photo.children.size(), 1u);
  EXPECT_EQ(photo.children[0].text, "JPG/JPEG (3)");
  EXPECT_EQ(photo.children[0].image, "file='FileIcon/jpg.png'");
  // The node carries both synonyms joined by a bar, while the group behind it is keyed by one
  // spelling, "jpg".
  EXPECT_EQ(photo.children[0].userData, "jpg|jpeg");
  EXPECT_EQ(photo.text, "Photo (3)");
  // A node's group number indexes Groups(), not the category's children, so the two positions must
  // not be mixed up.
  EXPECT_EQ(results.Groups()[photo.children[0].group].key, "jpg");

  const auto& office = Cat(results, FileTypeCategory::kOffice);
  ASSERT_EQ(office.children.size(), 2u);
  // One docx and three doc files fold into a single DOC group of 4. With the 2 HTML files the
  // category total is 6.
  EXPECT_EQ(office.children[0].text, "DOC Files (4)");
  EXPECT_EQ(office.children[1].text, "HTML Files (2)");
  EXPECT_EQ(office.text, "Office (6)");

  // rm was registered last by the video option.
  EXPECT_EQ(Cat(results, FileTypeCategory::kVideo).children.at(0).text, "RM Video Files (1)");
  // A category without files is hidden, and its text carries no "(0)".
  EXPECT_FALSE(Cat(results, FileTypeCategory::kArchive).Visible());
  EXPECT_EQ(Cat(results, FileTypeCategory::kArchive).text, "Archive");

  // Unknown extensions in key order, the files without one last.
  const auto& other = Cat(results, FileTypeCategory::kOther);
  ASSERT_EQ(other.children.size(), 2u);
  EXPECT_EQ(other.children[0].text, "QQQ Files (1)");
  EXPECT_EQ(other.children[1].text, "UNKNOW Files (2)");
  EXPECT_EQ(other.children[1].image, "file='FileIcon/other.png'");

  ASSERT_NE(results.Tree().FirstGroupNode(), nullptr);
  // Compares addresses, not contents: the first group node must be the one in the tree and not a
  // copy.
  EXPECT_EQ(results.Tree().FirstGroupNode(), &photo.children[0]);

  // Without the other-files option the unknown kinds have no node at all.
  FileTypeFilter noOther = AllSelected();
  // With this option off, two of the three files get no node, and the photo category is empty, so
  // the first group node must skip ahead to the MP3 group.
  noOther.SetOptionSelected(OtherFilesOption(), false);
  results.Replace({Make("t.qqq"), Make("README"), Make("s.mp3")}, noOther, kTexts);
  EXPECT_FALSE(Cat(results, FileTypeCategory::kOther).Visible());
  EXPECT_EQ(results.Tree().FirstGroupNode()->text, "MP3 Files (1)");
}

// A list long enough to be read in several stretches at once: every record lands in the group
// of its own key, in the found order, whatever stretch it was read in.
TEST(ResultGrouping, LongListsGroupAsEachNameAlone) {
  const char* const kSpellings[] = {".jpg", ".JPG", ".jpeg", ".Jpeg", "", ".", ".qqq", ".QQQ",
                                    ".htm", ".html", ".tar.gz", ".mp3"};
  RecordList found;
  // This makes 196615 records, three blocks of 65536 and a tail of 7. From i = 65536 on, i * i
  // wraps in 32 bits, which is well defined for unsigned numbers, and the final remainder still
  // keeps the table index in range.
  for (uint32_t i = 0; i < 3 * 65536 + 7; ++i) {
    // Runs of one spelling with changes now and then, as an engine lists them.
    const char* spelling = kSpellings[(i / 3 + i * i % 7) % std::size(kSpellings)];
    // The index is i + 1 because Make treats 0 as a request for its shared counter.
    found.push_back(Make("f" + std::to_string(i) + spelling, 1, i + 1));
  }
  std::map<std::string, std::vector<uint32_t>> expected;
  // The reference result comes from keying each name alone. The map holds its keys in sorted
  // order, so the loop below also checks that the groups come out sorted by key.
  for (uint32_t i = 0; i < found.size(); ++i) expected[GroupKeyOf(RecordName(found[i]))].push_back(i);
  std::vector<uint32_t> groupOf;
  const FileGroups groups = GroupFilesByExtension(found, &groupOf);
  // Fatal on purpose: the loop indexes groups by g, which would run past the end if there were
  // fewer groups than expected.
  ASSERT_EQ(groups.size(), expected.size());
  size_t g = 0;
  for (const auto& [key, records] : expected) {
    EXPECT_EQ(groups[g].key, key);
    EXPECT_EQ(groups[g].records, records) << key;
    // Checks the reverse mapping from record to group. ASSERT stops at the first mismatch, which
    // avoids a flood of messages from nearly 200000 records.
    for (uint32_t index : records) ASSERT_EQ(groupOf.at(index), g) << key;
    ++g;
  }
}

TEST(FileListRows, CellTexts) {
  FoundFileRecord file = Make("holiday.Photo.JPG", 1536);
  file.created = Time(2015, 1, 5, 7, 8, 9);
  file.lastWrite = 0;
  // A stand-alone size formatter keeps these expectations independent of the real unit texts; the
  // default formatter is exercised in the check mark test.
  auto size = [](int64_t b) { return std::to_string(b) + " B"; };
  EXPECT_EQ(FileRowText(file, FileListColumn::kName, size), "holiday.Photo.JPG");
  EXPECT_EQ(FileRowText(file, FileListColumn::kSize, size), "1536 B");
  // Month and day are not padded with zeros, but hours, minutes and seconds are.
  EXPECT_EQ(FileRowText(file, FileListColumn::kCreated, size), "2015-1-5 07:08:09");
  // A time of 0 means "not known" and shows dashes; the path, which Make does not set, shows the
  // same dashes.
  EXPECT_EQ(FileRowText(file, FileListColumn::kModified, size), "    ----    ");
  EXPECT_EQ(FileRowText(file, FileListColumn::kPath, size), "    ----    ");
  // Only the part after the last dot counts, so "Photo" in the middle of the name is ignored. The
  // letters keep the case they have in the name.
  EXPECT_EQ(FileRowText(file, FileListColumn::kType, size), "JPG");
  EXPECT_EQ(FileRowText(Make("README"), FileListColumn::kType, size), "file");
  FoundFileRecord folder = Make("Photos", 4096);
  folder.isFolder = 1;
  EXPECT_EQ(FileRowText(folder, FileListColumn::kType, size), "folder");
  // A folder shows no size even though its record holds 4096.
  EXPECT_EQ(FileRowText(folder, FileListColumn::kSize, size), "");

  // A name from the disk stays on one line.
  EXPECT_EQ(FileRowText(Make("two\nlines\x1b.t\tt"), FileListColumn::kName, size),
            "two\xEF\xBF\xBDlines\xEF\xBF\xBD.t\xEF\xBF\xBDt");
  // The type cell is cut from the name, so it needs the same replacement: the tab becomes U+FFFD,
  // the three bytes EF BF BD in UTF-8.
  EXPECT_EQ(FileRowText(Make("a.t\tt"), FileListColumn::kType, size), "t\xEF\xBF\xBDt");

  EXPECT_EQ(FileRowTypeIcon(file), "FileIcon/image.png");
  file.contentCheck = 0;
  EXPECT_EQ(FileRowTypeIcon(file), "FileIcon/image_error.png");
  EXPECT_EQ(FileRowTypeIcon(folder), "FileIcon/folder.png");
  EXPECT_EQ(FileRowTypeIcon(Make("a.qqq")), "FileIcon/default.png");
}

TEST(FileListRows, SortingByEveryColumnIsStableAndByValue) {
  // All in one group (extension .x is unknown); each sort starts from the found order.
  std::vector<FoundFileRecord> records = {Make("b.x", 30), Make("A.x", 10), Make("a.x", 20),
                                          Make("c.x", 10)};
  records[0].lastWrite = Time(2014, 9, 1);   // "2014-9-1" sorts after "2014-10-1" as text
  records[1].lastWrite = Time(2014, 10, 1);
  records[2].lastWrite = 0;
  records[3].lastWrite = Time(2014, 10, 1);
  records[0].created = Time(2020, 1, 1);
  records[1].created = Time(2019, 1, 1);
  records[2].created = Time(2021, 1, 1);
  records[3].created = Time(2019, 1, 1);
  FoundFileRecord folder = Make("d.x", 0);
  // The folder shares the .x extension and so lands in the same group. With its size and both
  // times at zero it also covers the lowest value in those columns.
  folder.isFolder = 1;
  records.push_back(folder);

  CFoundFileResults results;
  results.Replace(records, AllSelected(), kTexts);
  ASSERT_TRUE(results.ShowGroup(results.Tree().FirstGroupNode()->group));
  using Col = FileListColumn;
  using Dir = SortDirection;
  struct Case {
    Col column;
    Dir direction;
    std::vector<std::string> order;
  };
  // Descending is not ascending reversed: A.x and c.x both have size 10, and A.x, found first,
  // stays ahead of c.x in both directions.
  const Case cases[] = {
      // Names equal but for case keep their order (stable).
      {Col::kName, Dir::kAscending, {"A.x", "a.x", "b.x", "c.x", "d.x"}},
      {Col::kName, Dir::kDescending, {"d.x", "c.x", "b.x", "A.x", "a.x"}},
      {Col::kSize, Dir::kAscending, {"d.x", "A.x", "c.x", "a.x", "b.x"}},
      {Col::kSize, Dir::kDescending, {"b.x", "a.x", "A.x", "c.x", "d.x"}},
      {Col::kModified, Dir::kAscending, {"a.x", "d.x", "b.x", "A.x", "c.x"}},
      {Col::kModified, Dir::kDescending, {"A.x", "c.x", "b.x", "a.x", "d.x"}},
      {Col::kCreated, Dir::kAscending, {"d.x", "A.x", "c.x", "b.x", "a.x"}},
      {Col::kType, Dir::kAscending, {"d.x", "b.x", "A.x", "a.x", "c.x"}},
      {Col::kPath, Dir::kAscending, {"b.x", "A.x", "a.x", "c.x", "d.x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FileListHeaderName(c.column));
    // Without this, ties would inherit the previous case's order. A stable sort by ascending size
    // on the rows left by descending names would put c.x before A.x.
    results.ShowGroup(results.Tree().FirstGroupNode()->group);  // the found order again
    results.SortList(c.column, c.direction);
    EXPECT_EQ(Names(results), c.order);
  }
}

TEST(FileListRows, HeaderClicksAndPages) {
  using Col = FileListColumn;
  using Dir = SortDirection;
  // The first click on a name sorts ascending, on a size or time descending, and a further click
  // flips it. The path column stays ascending.
  EXPECT_EQ(NextSortDirection(Col::kName, Dir::kNone), Dir::kAscending);
  EXPECT_EQ(NextSortDirection(Col::kName, Dir::kAscending), Dir::kDescending);
  EXPECT_EQ(NextSortDirection(Col::kSize, Dir::kNone), Dir::kDescending);
  EXPECT_EQ(NextSortDirection(Col::kSize, Dir::kDescending), Dir::kAscending);
  EXPECT_EQ(NextSortDirection(Col::kCreated, Dir::kNone), Dir::kDescending);
  EXPECT_EQ(NextSortDirection(Col::kPath, Dir::kAscending), Dir::kAscending);
  FileListColumn column;
  EXPECT_TRUE(FileListColumnOfHeader("ModifiedTime", &column));
  EXPECT_EQ(column, Col::kModified);
  EXPECT_FALSE(FileListColumnOfHeader("DiskListHeader", &column));

  CFoundFileResults results;
  results.Replace({Make("a.x", 1), Make("b.x", 3), Make("c.x", 2)}, AllSelected(), kTexts);
  results.ShowGroup(results.Tree().FirstGroupNode()->group);
  // The second click on the same column passes no direction, so the results object must remember
  // the last one in order to flip it.
  EXPECT_EQ(results.SortByHeaderClick(Col::kSize), Dir::kDescending);
  EXPECT_EQ(Names(results), (std::vector<std::string>{"b.x", "c.x", "a.x"}));
  EXPECT_EQ(results.SortByHeaderClick(Col::kSize), Dir::kAscending);
  EXPECT_EQ(Names(results), (std::vector<std::string>{"a.x", "c.x", "b.x"}));

  struct PageCase {
    // The first three values go in: row count, page size and requested page, counted from zero.
    // The last four are expected: first row, rows on the page, page really shown and number of
    // pages.
    size_t rows, size, page, first, count, shown, pages;
  };
  // 250 rows at 100 per page make 3 pages, the last holding 50 rows from row 200. Asking for page
  // 9 is clamped to page 2. Exactly 200 rows give 2 pages with no empty third, an empty list still
  // has one page, and a page size of 0 puts all rows on one page.
  for (const PageCase& c : {PageCase{0, 100, 0, 0, 0, 0, 1}, PageCase{250, 100, 0, 0, 100, 0, 3},
                            PageCase{250, 100, 2, 200, 50, 2, 3}, PageCase{250, 100, 9, 200, 50, 2, 3},
                            PageCase{200, 100, 1, 100, 100, 1, 2}, PageCase{5, 0, 0, 0, 5, 0, 1}}) {
    const FilePageSlice s = SliceFilePage(c.rows, c.size, c.page);
    EXPECT_EQ(s.first, c.first);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.page, c.shown);
    EXPECT_EQ(s.pageCount, c.pages);
  }
}

TEST(CheckMarks, RowsListsGroupsCategoriesAndTheSummary) {
  const uint64_t big = 5ull << 30;  // sums go past 32 bits
  CFoundFileResults results;
  // f.png and g.png share record index 7 but come from different engines; marks keyed by index
  // alone would merge them.
  results.Replace({Make("a.jpg", big), Make("b.jpg", 2), Make("c.jpg", 3), Make("d.png", 4),
                   Make("e.mp3", 5), Make("f.png", 6, 7, kEngineQuickFat),
                   Make("g.png", 7, 7, kEngineCarving)},
                  AllSelected(), kTexts);
  const auto& photo = Cat(results, FileTypeCategory::kPhoto);
  const uint32_t jpg = photo.children[0].group, png = photo.children[1].group;
  ASSERT_TRUE(results.ShowGroup(jpg));

  // One of three jpg files is marked, so the group, the list showing it and the category above it
  // must all be partial.
  results.SetRowChecked(0, true);
  EXPECT_EQ(results.GroupCheckState(jpg), CheckState::kPartial);
  EXPECT_EQ(results.ListCheckState(), CheckState::kPartial);
  EXPECT_EQ(results.CategoryCheckState(FileTypeCategory::kPhoto), CheckState::kPartial);
  results.SetRowChecked(1, true);
  results.SetRowChecked(2, true);
  EXPECT_EQ(results.ListCheckState(), CheckState::kChecked);
  EXPECT_EQ(results.CheckedRowCount(), 3u);
  EXPECT_EQ(results.Summary().count, 3u);
  // The three marked files add up to big + 2 + 3 bytes.
  EXPECT_EQ(results.Summary().totalBytes, big + 5);
  CLanguageManager language(CORV_PROGRAM_DIR);
  const LanguageSection& messages = language.GetSection("Messages");
  // 5368709125 bytes is 5 times 1024 cubed plus 5, and the extra bytes vanish in two decimals.
  // These strings come from the shipped language files, so rewording those means changing the test
  // too.
  EXPECT_EQ(CheckedSummaryText(results.Summary(), messages), "Checked: 5.00 GB in 3 files");
  EXPECT_EQ(CheckedSummaryText(CheckedSummary(), messages), "No files checked.");
  EXPECT_EQ(CategoryTextsFrom(messages)[0], "Photos");
  EXPECT_EQ(FileRowText(results.RowRecord(1), FileListColumn::kSize), "2 Bytes");

  // Another category leaves the shown rows alone.
  results.SetCategoryChecked(FileTypeCategory::kAudio, true);
  EXPECT_EQ(results.CheckedRowCount(), 3u);
  EXPECT_EQ(results.Summary().count, 4u);

  // Check-all on the list, then the photo category as a whole.
  results.SetListChecked(false);
  // Clears just the three jpg rows on show; the mp3 mark set through its category stays.
  EXPECT_EQ(results.ListCheckState(), CheckState::kUnchecked);
  EXPECT_FALSE(results.IsRowChecked(0));
  results.SetCategoryChecked(FileTypeCategory::kPhoto, true);
  EXPECT_EQ(results.GroupCheckState(png), CheckState::kChecked);
  EXPECT_EQ(results.ListCheckState(), CheckState::kChecked);
  // Six photos plus the mp3 that was still marked make seven.
  EXPECT_EQ(results.Summary().count, 7u);

  // Two records with one record index from two engines are two marks, recovered in key order.
  const RecordList checked = results.CheckedRecords();
  ASSERT_EQ(checked.size(), 7u);
  // Strictly rising keys prove both the order and that no record is listed twice.
  for (size_t i = 1; i < checked.size(); ++i)
    EXPECT_LT(MakeCheckedFileKey(checked[i - 1]), MakeCheckedFileKey(checked[i]));
  // The key packs the drive letter from bit 48, the engine from bit 32 and the record index in the
  // low 32 bits. Drive and index being equal for f.png and g.png, the engine decides, and the
  // carved g.png comes last.
  EXPECT_EQ(MakeCheckedFileKey(checked.back()), (uint64_t{'C'} << 48) | (uint64_t{kEngineCarving} << 32) | 7);

  results.SetCategoryChecked(FileTypeCategory::kPhoto, false);
  results.SetCategoryChecked(FileTypeCategory::kAudio, false);
  EXPECT_TRUE(results.Summary().empty());
  EXPECT_EQ(results.Summary().totalBytes, 0u);

  // A new result takes the marks, rows and nodes of the old one with it.
  results.SetCategoryChecked(FileTypeCategory::kPhoto, true);
  const uint64_t generation = results.Generation();
  results.Replace({Make("z.zip")}, AllSelected(), kTexts);
  EXPECT_GT(results.Generation(), generation);
  EXPECT_TRUE(results.Summary().empty());
  EXPECT_FALSE(results.ShownGroup().has_value());
  EXPECT_TRUE(results.ListedRows().empty());
  EXPECT_FALSE(Cat(results, FileTypeCategory::kPhoto).Visible());
  // After Replace no group is shown, so row 0 does not exist and the call must report failure
  // instead of marking anything.
  EXPECT_FALSE(results.SetRowChecked(0, true));
}

}  // namespace

// The counting texts our code fills say "1 file" for one, and a result step that found nothing
// says so without asking to check anything; a translation without the singular keys keeps its
// plural ones.
TEST(CheckMarks, CountsOfOneAreSingularAndNothingFoundIsSaidPlainly) {
  CLanguageManager language(CORV_PROGRAM_DIR);
  const TextLookup shipped = LookupIn(language.GetSection("Messages"));
  // Imitates a translation lacking the singular texts by returning an empty string for keys that
  // end in "One". The length test comes first because size() - 3 would wrap round on a shorter
  // key.
  const TextLookup withoutSingulars = [&](std::string_view key) {
    return key.size() > 3 && key.substr(key.size() - 3) == "One" ? std::string() : shipped(key);
  };
  const auto summary = [](uint64_t count) {
    CheckedSummary s;
    s.count = count;
    // This is 2 to the power of 31, shown as 2.00 GB. It stays fixed so that only the count
    // changes between cases.
    s.totalBytes = 2147483648ull;
    return s;
  };
  // Only these two fields are set, yet one case expects "1 recovered", so that number has to
  // follow from the processed count.
  const auto counts = [](uint32_t processed, uint32_t total) {
    RecoverRunProgress p;
    p.processed = processed;
    p.total = total;
    return p;
  };
  // Strips the inline markup so the cases compare what a user reads; the colour is checked on the
  // raw text at the end.
  const auto found = [](uint64_t n, const TextLookup& texts) {
    return MarkupPlainText(QString::fromStdString(FoundFilesText(n, texts))).toStdString();
  };
  struct Case {
    std::string seen, expected;
  };
  // The noun follows the total, not the processed count: 0 of 1 gives "file", 1 of 2 gives
  // "files". Without singular texts the plural sentence is used even for one, hence "1 files".
  const Case cases[] = {
      {CheckedSummaryText(summary(1), shipped), "Checked: 2.00 GB in 1 file"},
      {CheckedSummaryText(summary(2), shipped), "Checked: 2.00 GB in 2 files"},
      {CheckedSummaryText(summary(1), withoutSingulars), "Checked: 2.00 GB in 1 files"},
      {RecoverCountsText(counts(0, 1), shipped), "Processed 0 of 1 file: 0 recovered, 0 failed"},
      {RecoverCountsText(counts(1, 2), shipped), "Processed 1 of 2 files: 1 recovered, 0 failed"},
      {found(1, shipped), "1 file was found. Check it, then click Recover."},
      {found(1234, shipped), "1234 files were found. Check the files you want, then click Recover."},
      {found(1, withoutSingulars), "1 files were found. Check the files you want, then click Recover."},
      {found(0, shipped), shipped("NothingFound")},
      {found(0, withoutSingulars), shipped("NothingFound")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.seen, c.expected);
  // The table only shows that zero yields the NothingFound text. These checks look at its wording:
  // it must say that nothing was found and must not contain "Check", with a capital C.
  const std::string nothing = found(0, shipped);
  EXPECT_NE(nothing.find("No files were found"), std::string::npos) << nothing;
  EXPECT_EQ(nothing.find("Check"), std::string::npos) << nothing;
  // The count stands out in green; the language text around it is plain.
  EXPECT_NE(FoundFilesText(7, shipped).find("{c #316D1E}7{/c}"), std::string::npos);
}
