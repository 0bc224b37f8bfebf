/*
 * Turns the top left corner of a spreadsheet into preview text, choosing the reader by the file's
 * leading bytes and not by its extension. Zipped files are read as XLSX parts, OLE files go
 * through xls2csv, and other files are taken as comma-separated text; each way ends in JoinCorner,
 * whose result is appended to the output. In the XLSX path the workbook leads to one sheet, the
 * sheet's cells are gathered, and only then are the shared strings read, because the cells tell
 * how many are needed.
 */
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "services/documents/converter_support.h"
#include "services/documents/office_converters.h"
#include "services/documents/ooxml_package.h"
#include "services/documents/sheet_grid.h"
#include "services/documents/xml_text.h"

namespace {

// The first rows of a sheet lie at the start of its part; a huge sheet is read only that far.
constexpr size_t kMaxSheetBytes = 4u << 20;
constexpr size_t kMaxTextFileBytes = 1u << 20;

// Goes from the workbook's activeTab to a sheet element, and from that element's relationship id
// to a part name. An empty result means the workbook or the relationship was not found, and
// ReadXlsxCorner then fails.
std::string FirstSheetPart(const ZipPackage& package, const std::string& workbookPart) {
  pugi::xml_document doc;
  if (!package.LoadXml(workbookPart, doc, kMaxPartBytes)) return {};
  const pugi::xml_node workbook = ChildNamed(doc, "workbook");
  // The sheet the workbook opens on.
  long active = 0;
  if (pugi::xml_node view = ChildNamed(ChildNamed(workbook, "bookViews"), "workbookView")) {
    active = std::strtol(view.attribute("activeTab").value(), nullptr, 10);
  }
  pugi::xml_node sheet;
  long index = 0;
  for (pugi::xml_node s = ChildNamed(workbook, "sheets").first_child(); s; s = s.next_sibling()) {
    if (!IsNamed(s, "sheet")) continue;
    // The first sheet is kept as a fallback: with activeTab 5 in a workbook of two sheets, the
    // first one is used. With activeTab 1 the second replaces it and the loop ends.
    if (!sheet || index == active) sheet = s;
    if (index++ == active) break;
  }
  const std::vector<PartRelationship> rels = ReadRelationships(package, workbookPart);
  const PartRelationship* rel = FindRelationship(rels, RelationshipIdOf(sheet), false);
  return rel != nullptr ? rel->target : std::string();
}

// The shared strings up to the highest index the corner uses.
std::vector<std::string> SharedStrings(const ZipPackage& package, const std::string& workbookPart,
                                       size_t needed) {
  std::vector<std::string> strings;
  const std::vector<PartRelationship> rels = ReadRelationships(package, workbookPart);
  const PartRelationship* rel = FindRelationship(rels, "sharedStrings", true);
  pugi::xml_document doc;
  if (needed == 0 || rel == nullptr || !package.LoadXml(rel->target, doc, kMaxSheetBytes)) return strings;
  NodeBudget budget;
  for (pugi::xml_node si = ChildNamed(doc, "sst").first_child(); si && strings.size() < needed;
       si = si.next_sibling()) {
    if (!IsNamed(si, "si") || !budget.Spend()) continue;
    std::string text;
    for (pugi::xml_node part = si.first_child(); part; part = part.next_sibling()) {
      if (IsNamed(part, "t")) text += part.text().get();
      if (IsNamed(part, "r")) text += ChildNamed(part, "t").text().get();  // rich runs, not phonetics
    }
    // An item without text is added as an empty string too, since cells refer to strings by
    // position and a gap would shift the later ones.
    strings.push_back(std::move(text));
  }
  return strings;
}

// "B2:D4" gives 3 rows and 3 columns, and a single "B2" gives 1 and 1. A missing, unreadable or
// reversed range leaves the corner as it was, and ReadXlsxCorner then measures the cells itself.
void SetUsedRange(const pugi::xml_node& worksheet, SheetCorner& corner) {
  const std::string ref = ChildNamed(worksheet, "dimension").attribute("ref").value();
  const size_t colon = ref.find(':');
  int r1, c1, r2, c2;
  if (colon == std::string::npos) {
    if (ParseCellReference(ref, r1, c1)) corner.usedRows = corner.usedColumns = 1;
    return;
  }
  if (ParseCellReference(ref.substr(0, colon), r1, c1) && ParseCellReference(ref.substr(colon + 1), r2, c2) &&
      r2 >= r1 && c2 >= c1) {
    corner.usedRows = r2 - r1 + 1;
    corner.usedColumns = c2 - c1 + 1;
  }
}

bool ReadXlsxCorner(const ZipPackage& package, const ConverterDeadline& deadline, std::string& out) {
  const std::string workbookPart = MainDocumentPart(package, "xl/workbook.xml");
  const std::string sheetPart = FirstSheetPart(package, workbookPart);
  pugi::xml_document doc;
  if (sheetPart.empty() || !package.LoadXml(sheetPart, doc, kMaxSheetBytes)) return false;
  const pugi::xml_node worksheet = ChildNamed(doc, "worksheet");
  SheetCorner corner;
  SetUsedRange(worksheet, corner);
  // Must be taken before the loop, which raises usedRows itself when no range was given.
  const bool rangeGiven = corner.usedRows > 0;

  struct SharedCell {
    std::pair<int, int> at;
    size_t index;
  };
  // These cells hold only an index, so their places are noted here and filled in after the walk.
  // Indexes 4 and 9 make sharedNeeded 10.
  std::vector<SharedCell> shared;
  size_t sharedNeeded = 0;
  NodeBudget budget;
  int rowNumber = 0;
  for (pugi::xml_node row = ChildNamed(worksheet, "sheetData").first_child(); row && !deadline.Passed();
       row = row.next_sibling()) {
    if (!IsNamed(row, "row") || !budget.Spend()) continue;
    const long r = std::strtol(row.attribute("r").value(), nullptr, 10);
    // A row without a positive number follows the one before it. The cap keeps the value within
    // int.
    rowNumber = r > 0 ? static_cast<int>(std::min<long>(r, 10'000'000)) : rowNumber + 1;
    if (rowNumber > CExcel::kMaxRows) {
      if (rangeGiven) break;  // rows are in order: the corner is complete
      // Without a given range the later rows are still walked, but only for their number; their
      // cells are not looked at.
      corner.usedRows = std::max(corner.usedRows, rowNumber);
      continue;
    }
    int column = 0;
    for (pugi::xml_node c = row.first_child(); c && budget.Spend(); c = c.next_sibling()) {
      if (!IsNamed(c, "c")) continue;
      // Starts from the expected place, one column after the previous cell. Only the column is
      // used afterwards: the cell is stored under rowNumber whatever row its reference names.
      int cr = rowNumber, cc = column + 1;
      ParseCellReference(c.attribute("r").value(), cr, cc);
      column = cc;
      if (!rangeGiven) {
        corner.usedRows = std::max(corner.usedRows, rowNumber);
        corner.usedColumns = std::max(corner.usedColumns, cc);
      }
      // Comes after the range update, so a cell in column 12 still widens usedColumns although its
      // text is not kept.
      if (cc > CExcel::kMaxColumns) continue;
      const std::string_view type = c.attribute("t").value();
      const std::string value = ChildNamed(c, "v").text().get();
      if (type == "s") {
        const size_t index = std::strtoul(value.c_str(), nullptr, 10);
        shared.push_back({{rowNumber, cc}, index});
        sharedNeeded = std::max(sharedNeeded, index + 1);
      } else if (type == "inlineStr") {
        corner.cells[{rowNumber, cc}] = OoxmlParagraphText(ChildNamed(c, "is"), budget);
      } else if (type == "b") {
        corner.cells[{rowNumber, cc}] = value == "1" ? "TRUE" : "FALSE";
      } else {
        corner.cells[{rowNumber, cc}] = value;
      }
    }
  }
  // A walk cut short by the deadline counts as a failure, and `out` has not been touched yet.
  if (deadline.Passed()) return false;
  const std::vector<std::string> strings = SharedStrings(package, workbookPart, std::min<size_t>(sharedNeeded, 100'000));
  for (const SharedCell& s : shared) {
    // An index beyond the strings that were read leaves its cell out of the corner.
    if (s.index < strings.size()) corner.cells[s.at] = strings[s.index];
  }
  out += JoinCorner(corner, CExcel::kMaxRows, CExcel::kMaxColumns);
  return true;
}

}  // namespace

int32_t CExcel::Convert(const std::string& path, std::string& out) {
  const ConverterDeadline deadline(settings_.timeLimitSeconds);
  if (IsZipFile(path)) {
    const ZipPackage package(path);
    return package.IsOpen() && ReadXlsxCorner(package, deadline, out) ? 0 : kConvertFailed;
  }
  std::string csv;
  if (IsOleFile(path)) {
    // .xls (and the other binary formats of the list, which xls2csv refuses).
    // xls2csv ends with 0 and says nothing on a file it cannot take apart.
    if (!RunTextCompanion({"/usr/bin/xls2csv", "-d", "utf-8", "--"}, path, settings_.timeLimitSeconds, csv) ||
        csv.empty()) {
      return kConvertFailed;
    }
    // Without a form feed, find gives npos and the whole text stays.
    csv = csv.substr(0, csv.find('\f'));  // the first sheet
  } else {
    // Comma-separated and other text files open as one.
    if (!IsReadableFile(path)) return kConvertFailed;
    // The byte limit can fall inside a character; CleanText replaces the broken end.
    csv = CleanText(ReadFileStart(path, kMaxTextFileBytes));
  }
  out += JoinCorner(ParseCsvCorner(csv, kMaxRows, kMaxColumns), kMaxRows, kMaxColumns);
  return 0;
}
