/*
 * Turns sheet data into the few rows and columns a preview needs. ParseCsvCorner fills a sparse
 * map of cells together with the used extent, and JoinCorner walks that extent, clipped to the
 * caller's limits; positions without a cell add nothing.
 */
#include "services/documents/sheet_grid.h"

#include <algorithm>

std::string JoinCorner(const SheetCorner& corner, int maxRows, int maxColumns) {
  const int rows = std::min(corner.usedRows, maxRows);
  const int columns = std::min(corner.usedColumns, maxColumns);
  std::string text;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const auto it = corner.cells.find({r, c});
      if (it != corner.cells.end()) text += it->second;
    }
  }
  return text;
}

SheetCorner ParseCsvCorner(std::string_view text, int maxRows, int maxColumns) {
  SheetCorner corner;
  int row = 1, column = 1;
  std::string cell;
  // any tells whether the current line has held anything yet. A blank line still advances row but
  // does not widen the used range, and a line break at the end of the text adds no row.
  bool quoted = false, any = false;
  auto endCell = [&] {
    if (any) {
      // Empty cells and columns past the limit are not stored but still count towards the extent:
      // "a," gives two used columns and one cell.
      if (column <= maxColumns && !cell.empty()) corner.cells[{row, column}] = cell;
      corner.usedRows = std::max(corner.usedRows, row);
      corner.usedColumns = std::max(corner.usedColumns, column);
    }
    cell.clear();
  };
  for (size_t i = 0; i < text.size() && row <= maxRows; ++i) {
    const char ch = text[i];
    if (quoted) {
      if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        cell += ch;
      }
      continue;
    }
    if (ch == '"') {
      quoted = any = true;
    } else if (ch == ',') {
      any = true;
      endCell();
      ++column;
    } else if (ch == '\n') {
      endCell();
      ++row;
      column = 1;
      any = false;
    } else if (ch != '\r') {
      any = true;
      if (cell.size() < 4096) cell += ch;
    }
  }
  if (row <= maxRows) endCell();
  return corner;
}

// Letters are read as base-26 digits from A = 1, so "AA10" gives column 27, row 10. A fourth
// letter or a lower-case one fails the digit test.
bool ParseCellReference(std::string_view ref, int& row, int& column) {
  size_t i = 0;
  long c = 0, r = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 3) c = c * 26 + (ref[i++] - 'A' + 1);
  if (c == 0 || i == ref.size()) return false;
  for (; i < ref.size(); ++i) {
    // Checking r before it grows keeps it at 100,000,009 or less, which fits an int.
    if (ref[i] < '0' || ref[i] > '9' || r > 10'000'000) return false;
    r = r * 10 + (ref[i] - '0');
  }
  if (r == 0) return false;
  row = static_cast<int>(r);
  column = static_cast<int>(c);
  return true;
}
