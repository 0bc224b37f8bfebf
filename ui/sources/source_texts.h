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

// Label1 .. Label8 of the source page for the selected source; Label7 says why it cannot be
// read (empty when it can), Label8 names the image file that holds a partition of an image.
// Used and free space stay empty where the system does not know them (a volume that is not
// mounted).
using SourceInfoLabels = std::array<std::string, 8>;
SourceInfoLabels SourceInfoTexts(const SourceItem& item, const TextLookup& text);
// The labels for the "Image File" row, whose scan takes every image: how many, their size, and
// why the first one that cannot be read cannot.
SourceInfoLabels ImageGroupInfoTexts(const SourceItems& items, const TextLookup& text);

// Whether the program runs with root rights (a missing permission is then not ours to grant).
bool HaveRootRights();
// Why a disk cannot be read, for a program error code; "" for 0. Without root rights a missing
// permission asks for them; with them the system's own text says what stands in the way (a
// container, a locked device).
std::string DiskProblemText(int32_t error, const TextLookup& text,
                            bool rootRights = HaveRootRights());
// Why the source cannot be read now: its image file cannot be opened, or its disk could not
// be; "" when nothing is known against it.
std::string SourceProblemText(const SourceItem& item, const TextLookup& text);
// Why a path chosen as an image file is refused (what DeviceFile::OpenImageFile gave), in plain
// words with the path on a line of its own: a link, a disk or other node in place of a regular
// file, or a way to it that more than one user (or no user the program may take) can change.
// "" for any other error: the image is listed with its reason then.
std::string ImageChoiceRefusal(const std::string& path, int32_t error, const TextLookup& text);
// Why the scan of the source failed with this error (the engine could not be made).
std::string ScanProblemText(const SourceItem& item, int32_t error, const TextLookup& text);

