#pragma once
// What the source list shows: its rows (disk rows with their partition rows below, then the
// image files) and the info labels of the selected source. The control is filled by one loop
// over BuildSourceRows; every cell text is in the list's inline markup, with what a disk or the
// user supplied escaped:
//   list->RemoveAllChildren();
//   for (const SourceRow& row : BuildSourceRows(items, MessagesLookup()))
//     AddRow(row.level == 0 ? nullptr : lastTopNode, ...row texts, icon, tag...);
//   then select the row whose item is items.Selected().
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/controls/markup_escape.h"
#include "ui/sources/source_items.h"

// Looks a key up in the language section "Messages" (MessagesLookup), or in a table (tests).
using TextLookup = std::function<std::string(std::string_view key)>;
TextLookup MessagesLookup();

enum class SourceRowKind { kFixedDisk, kRemovableDisk, kPartition, kImageGroup, kImage };

struct SourceRow {
  SourceRowKind kind = SourceRowKind::kPartition;
  int level = 0;                // 0 top row, 1 under a disk or the image files, 2 under an image
  uint32_t diskNumber = 0;      // disk rows (their tag)
  SourceItem* item = nullptr;   // partition and image rows (their tag)
  std::string name, type, size; // the three columns
  std::string icon;             // column 0 image of partition and image rows (normal and selected)
  std::string userData;         // "ImageFile" on the image files row
  std::string toolTip;          // why a disk cannot be read
  bool HasItem() const { return item != nullptr; }
};

// Every row in display order: disks by number, each followed by its sources, then "Image File"
// with the images when there are any, each followed by its partitions when it has a table.
std::vector<SourceRow> BuildSourceRows(const SourceItems& items, const TextLookup& text);

// The name column of a partition row: its letter, or its running number where it has none.
std::string PartitionNameText(const PartitionRecord& record);

// Label1 .. Label7 of the source page for the selected source; Label7 says why its disk cannot
// be read (empty when it can).
using SourceInfoLabels = std::array<std::string, 7>;
SourceInfoLabels SourceInfoTexts(const SourceItem& item, const TextLookup& text);

// Why a disk cannot be read, for a program error code; "" for 0.
std::string DiskProblemText(int32_t error, const TextLookup& text);

