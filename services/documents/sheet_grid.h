#pragma once
// The corner of a sheet that the spreadsheet preview shows, whatever format it came from.
#include <map>
#include <string>
#include <string_view>
#include <utility>

struct SheetCorner {
  int usedRows = 0;     // the used range's size, as the file tells it
  int usedColumns = 0;
  std::map<std::pair<int, int>, std::string> cells;  // (row, column) from 1 -> text
};

// The texts of rows 1..min(usedRows, maxRows) and columns 1..min(usedColumns, maxColumns), row by
// row, joined with nothing between them.
std::string JoinCorner(const SheetCorner& corner, int maxRows, int maxColumns);

// Comma-separated text (quotes as in CSV) into a corner; the used range is the extent of the
// rows and columns seen, reading stops after maxRows rows.
SheetCorner ParseCsvCorner(std::string_view text, int maxRows, int maxColumns);

// "C5" -> (5, 3); false for a malformed reference.
bool ParseCellReference(std::string_view ref, int& row, int& column);
