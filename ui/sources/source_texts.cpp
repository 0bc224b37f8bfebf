/*
 * Builds the texts that show the sources: the rows of the list and the labels that describe one
 * source or the whole group of images. BuildSourceRows walks the disks and then the images, while
 * SourceInfoTexts and ImageGroupInfoTexts fill labels by fixed position. Wording comes from the
 * lookup that the caller passes in; problem texts fall back to English when it returns nothing.
 * Image files are measured and opened anew on each call, whereas a disk's problem is the error
 * stored at the last refresh.
 */
#include "ui/sources/source_texts.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/device_file.h"
#include "platform/disk_queries.h"
#include "platform/error_text.h"
#include "platform/text_encoding.h"
#include "platform/win_error.h"
#include "ui/base/language_texts.h"
#include "services/path_helpers.h"
#include "services/presentation_helpers.h"
#include "services/text_format.h"

namespace {
// Both limits count bytes, markup included, because Capped measures the UTF-8 string.
constexpr size_t kDiskRowChars = 127;
constexpr size_t kRowChars = 1024;

// Cuts at most `limit` bytes without splitting a UTF-8 character.
std::string Capped(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // Moves the cut back while it would fall on a continuation byte (binary 10xxxxxx). "aé" is three
  // bytes; with limit 2 the cut falls on the last one, steps back to 1 and leaves "a".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Sizes beyond the signed range are no real disk's; they show as the largest size.
std::string Size(uint64_t bytes) {
  // Without the cap, a larger count would turn negative in the cast.
  return FormatSize(static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX)));
}

std::string Field(const char* field, size_t size) { return CharFieldToString(field, size); }

// The text is escaped before the tags go round it, so braces in a label or name are not read as
// markup.
std::string Cell(const std::string& text) { return "{f 5}" + EscapeMarkupText(text) + "{/f}"; }

std::string DiskRowName(const SourceDisk& disk, const TextLookup& text) {
  const char* icon = disk.removable ? "removable_drive.png" : "physical_drive.png";
  const std::string head = std::string("{f 5}{x 5}{i ") + icon + " 1 0}{x 2}";
  // Disks are shown from 1, so number 0 reads "1". The sum is made in 64 bits, so the largest
  // 32-bit number does not wrap to 0.
  const std::string tail = " " + std::to_string(uint64_t{disk.diskNumber} + 1) + "{/f}";
  const std::string kind = text(disk.removable ? "MSG0202" : "MSG0201");
  // Only the kind's name is shortened, which keeps the number and the closing tag. The comparison
  // guards the unsigned subtraction against going below 0.
  const size_t room = kDiskRowChars > head.size() + tail.size()
                          ? kDiskRowChars - head.size() - tail.size() : 0;
  return head + Capped(EscapeMarkupText(kind), room) + tail;
}

// What names an image file on its rows after its file name (grey).
std::string Aside(const std::string& text) {
  return "{c #7A8599}" + EscapeMarkupText(text) + "{/c}";
}

// A partition or unallocated stretch under its disk (level 1) or its image file (level 2); the
// partitions of an image also name their image, which numbers them from 1 as every disk does.
SourceRow PartitionRow(SourceItem& item, int level, bool removable) {
  // The record must be present, so callers pass partitions and never an image itself.
  const PartitionRecord& r = *item.record;
  SourceRow row;
  row.kind = SourceRowKind::kPartition;
  row.level = level;
  row.diskNumber = r.diskNumber;
  row.item = &item;
  row.name = PartitionNameText(r);
  if (item.InImageFile()) {
    const std::string tail = "{/f}";
    // Takes off the closing tag with which PartitionNameText ends its text, puts the image's name
    // inside the font and closes it again. The two must agree on that tag.
    row.name = Capped(row.name.substr(0, row.name.size() - tail.size()) + "  " +
                          Aside(GetPathFileName(item.imagePath)) + tail, kRowChars);
  }
  row.type = Cell(Field(r.fileSystemName, sizeof r.fileSystemName));
  row.size = Cell(Size(r.totalBytes));
  row.icon = removable ? "file='drive_usb.png' dest='28,0,50,24'"
                       : "file='drive.png' dest='28,0,50,24'";
  return row;
}

// A message text, then a space and the value (only the text when there is no value).
std::string Labeled(const TextLookup& text, std::string_view key, const std::string& value) {
  return Capped(text(key) + " " + value, kRowChars);
}

struct ProblemText {
  int32_t error;
  const char* key;
  const char* english;
};
constexpr ProblemText kProblems[] = {
    {winerr::kAccessDenied, "DiskNoPermission",
     "No permission to read this disk: start the program with root rights (pkexec or sudo)."},
    {winerr::kNoMediaInDrive, "DiskNoMedium", "No medium in the drive."},
    {winerr::kNotReady, "DiskNotReady", "The disk is not ready."},
};
// Any other reason (and a missing permission despite root rights) is the system's own text
// after this one.
constexpr ProblemText kOtherProblem{0, "DiskOpenFailed", "The disk cannot be opened:"};

// An empty lookup result means that the language lacks the key.
std::string OwnText(const TextLookup& text, const char* key, const char* english) {
  std::string own = text(key);
  return own.empty() ? english : own;
}

// "The disk cannot be opened: Access is denied."
std::string WithSystemText(const TextLookup& text, const char* key, const char* english,
                           int32_t error) {
  return Capped(OwnText(text, key, english) + " " + SystemErrorText(error), kRowChars);
}

// The error of opening an image file for reading as the scan does; 0 when it opens.
int32_t ImageOpenError(const std::string& path) {
  DeviceFile file;
  return file.OpenImageFile(path);
}

// Used and free bytes are the system's only for a mounted volume; an unallocated stretch is
// all free.
bool SpaceKnown(const SourceItem& item) {
  return item.mounted || (item.record && item.record->partitionType == 0);
}

bool SameFileName(const SourceItem& a, const SourceItem& b) {
  // An image is not its own namesake, even though its name equals itself.
  return &a != &b && GetPathFileName(a.imagePath) == GetPathFileName(b.imagePath);
}

// The last `depth` folders of an image's path ("b/cards" for /a/b/cards/x.img, depth 2), the
// whole folder when it has no more.
std::string FolderTail(const std::string& path, size_t depth) {
  // For /a/b/cards/x.img, depth 1 gives "…/cards" and depth 2 "…/b/cards". Depth 3 reaches the
  // root and gives "/a/b/cards" without the ellipsis, which is how TellingFolder knows that the
  // whole folder is shown.
  const size_t end = path.find_last_of('/');
  if (end == std::string::npos || end == 0) return "/";
  size_t start = end;
  for (size_t i = 0; i < depth; ++i) {
    // start is above 0 here, since a slash at position 0 has already returned, so start - 1 cannot
    // wrap.
    const size_t slash = path.rfind('/', start - 1);
    if (slash == std::string::npos || slash == 0) return path.substr(0, end);
    start = slash;
  }
  return "\u2026" + path.substr(start, end - start);
}

// Where images share a file name, the fewest last folders of this one's path that no other
// of those names: enough to tell the rows apart (the facts show the whole path).
std::string TellingFolder(const SourceItem& image, const std::vector<SourceItem*>& images) {
  // Goes one folder deeper until no namesake shows the same text. /a/cards/x.img and
  // /b/cards/x.img both give "…/cards" at depth 1; at depth 2 they part as "/a/cards" and
  // "/b/cards".
  for (size_t depth = 1; depth < 64; ++depth) {
    const std::string own = FolderTail(image.imagePath, depth);
    const bool alone = std::none_of(images.begin(), images.end(), [&](const SourceItem* other) {
      return SameFileName(image, *other) && FolderTail(other->imagePath, depth) == own;
    });
    // Without the ellipsis the folder is complete and more depth changes nothing. The same path
    // added twice ends here, with equal texts on both rows.
    if (alone || own.rfind("\u2026", 0) != 0) return own;
  }
  return FolderTail(image.imagePath, 64);
}
}  // namespace

bool HaveRootRights() { return ::geteuid() == 0; }

TextLookup MessagesLookup() {
  return [](std::string_view key) { return GetLanguageText("Messages", key); };
}

std::string PartitionNameText(const PartitionRecord& record) {
  const std::string label = Field(record.volumeLabel, sizeof record.volumeLabel);
  // A drive letter is held as its character code, so 68 shows as "D"; other values are written as
  // digits.
  const std::string where = HasDriveLetter(record)
                                ? std::string(1, static_cast<char>(record.driveLetter))
                                : std::to_string(record.driveLetter);
  return Capped("{f 5}{x 2}" + where + ":\\ " + EscapeMarkupText(label) + "{/f}", kRowChars);
}

std::string DiskProblemText(int32_t error, const TextLookup& text, bool rootRights) {
  if (error == 0) return {};
  // Stays on the general text unless the table knows the error.
  const ProblemText* problem = &kOtherProblem;
  for (const ProblemText& p : kProblems) {
    if (p.error == error) problem = &p;
  }
  // Advice to start with root rights is no use to someone who has them, so the system's own text
  // is shown instead.
  if (problem == &kOtherProblem || (rootRights && error == winerr::kAccessDenied))
    return WithSystemText(text, kOtherProblem.key, kOtherProblem.english, error);
  return OwnText(text, problem->key, problem->english);
}

std::string ImageChoiceRefusal(const std::string& path, int32_t error, const TextLookup& text) {
  const char* key = nullptr;
  const char* english = nullptr;
  if (error == winerr::kStoppedOnSymlink || error == winerr::kBadDevice) {
    key = "ImageNotAFile";
    english = "This is not an image file: %s An image file must be a regular file chosen by its own name, "
              "not a link or a disk. Disks and their partitions are chosen in the list.";
  } else if (error == winerr::kInvalidOwner) {
    key = "ImageWayOfTwoUsers";
    english = "This image file is not opened: %s Two users other than root can change it or a folder on "
              "the way to it, so either could have put another file in its place.";
  } else if (error == winerr::kNoSuchUser) {
    key = "ImageWayWithoutUser";
    english = "This image file is not opened: %s Other users can change a folder of root's on the way to "
              "it, and the program reads there only as the desktop user who started it, and none is known.";
  } else {
    // Empty tells the caller that this error is not about the choice of file; SourceProblemText
    // then gives the general text.
    return {};
  }
  return Capped(TextWithLineOfItsOwn(OwnText(text, key, english), path, {}), kRowChars);
}

std::string SourceProblemText(const SourceItem& item, const TextLookup& text) {
  if (item.InImageFile()) {
    // Tried at the time of the call, so an image that was moved or locked since it was added shows
    // its problem.
    const int32_t error = ImageOpenError(item.imagePath);
    if (error == 0) return {};
    const std::string refused = ImageChoiceRefusal(item.imagePath, error, text);
    return !refused.empty() ? refused
                            : WithSystemText(text, "ImageUnreadable", "The image file cannot be opened:", error);
  }
  return DiskProblemText(item.diskError, text);
}

std::string ScanProblemText(const SourceItem& item, int32_t error, const TextLookup& text) {
  // With no error from a scan to explain, the source's own state is looked at.
  if (error == 0) return SourceProblemText(item, text);
  if (item.InImageFile())
    return WithSystemText(text, "ImageUnreadable", "The image file cannot be opened:", error);
  return DiskProblemText(error, text);
}

// The order is each disk followed by its sources, then the group row, then each image followed by
// its partitions. Rows hold plain pointers to the sources, so they have to be built again once a
// source is removed.
std::vector<SourceRow> BuildSourceRows(const SourceItems& items, const TextLookup& text) {
  std::vector<SourceRow> rows;
  for (const SourceDisk& disk : items.Disks()) {
    // A disk can be left without sources when they are removed one by one; it gets no heading.
    if (disk.sources.empty()) continue;
    SourceRow head;
    head.kind = disk.removable ? SourceRowKind::kRemovableDisk : SourceRowKind::kFixedDisk;
    head.diskNumber = disk.diskNumber;
    head.name = DiskRowName(disk, text);
    head.toolTip = DiskProblemText(disk.error, text);
    // The reason shows in the heading's type column as well as in its tooltip; the partition rows
    // below repeat only the tooltip.
    if (!head.toolTip.empty()) head.type = Cell(head.toolTip);
    rows.push_back(head);
    for (SourceItem* item : disk.sources) {
      SourceRow row = PartitionRow(*item, 1, disk.removable);
      row.toolTip = head.toolTip;
      rows.push_back(row);
    }
  }
  const std::vector<SourceItem*> images = items.Images();
  if (images.empty()) return rows;
  SourceRow group;
  group.kind = SourceRowKind::kImageGroup;
  group.name = "{f 7}{x 5}{i image_files.png 1 0}{x 2}Image File{/f}";
  group.userData = "ImageFile";
  rows.push_back(group);
  for (SourceItem* image : images) {
    uint64_t bytes = 0;
    // An image whose size cannot be read keeps its row and shows a size of 0.
    if (GetFileSize64(image->imagePath, &bytes) != 0) bytes = 0;
    SourceRow row;
    row.kind = SourceRowKind::kImage;
    row.level = 1;
    row.item = image;
    // Two images of one file name from two folders: each also shows its folder.
    const bool shared = std::any_of(images.begin(), images.end(),
                                    [&](const SourceItem* other) { return SameFileName(*image, *other); });
    row.name = Capped("{f 5}" + EscapeMarkupText(GetPathFileName(image->imagePath)) +
                          (shared ? "  " + Aside(TellingFolder(*image, images)) : std::string()) + "{/f}",
                      kRowChars);
    if (!image->imageFileSystem.empty()) row.type = Cell(image->imageFileSystem);
    row.size = Cell(Size(bytes));
    row.icon = "file='image_file.png' dest='26,0,50,24'";
    rows.push_back(row);
    // Partitions of an image take the fixed drive's icon, whatever medium the file lies on.
    for (SourceItem* part : items.PartitionsOfImage(*image)) rows.push_back(PartitionRow(*part, 2, false));
  }
  return rows;
}

SourceInfoLabels SourceInfoTexts(const SourceItem& item, const TextLookup& text) {
  // Positions 0 to 5 differ in meaning between an image and a partition. Position 6 is the problem
  // text for both, and 7 is the image's path for a partition inside one.
  SourceInfoLabels labels;
  if (item.IsImage()) {
    uint64_t bytes = 0;
    if (GetFileSize64(item.imagePath, &bytes) != 0) bytes = 0;
    labels[0] = Labeled(text, "MSG0209", item.imagePath);
    labels[1] = Labeled(text, "MSG0210", Size(bytes));
    if (!item.imageFileSystem.empty()) {
      // Without a label the caption stands alone, free of the space that Labeled would add after
      // it.
      labels[2] = item.imageLabel.empty() ? Capped(text("MSG0204"), kRowChars)
                                          : Labeled(text, "MSG0204", item.imageLabel);
      labels[3] = Labeled(text, "MSG0205", item.imageFileSystem);
    }
    labels[6] = SourceProblemText(item, text);
    return labels;
  }
  const PartitionRecord& r = *item.record;
  const std::string label = Field(r.volumeLabel, sizeof r.volumeLabel);
  labels[0] = Labeled(text, "MSG0203",
                      HasDriveLetter(r) ? std::string(1, static_cast<char>(r.driveLetter))
                                        : std::to_string(r.driveLetter));
  labels[1] = label.empty() ? Capped(text("MSG0204"), kRowChars) : Labeled(text, "MSG0204", label);
  labels[2] = Labeled(text, "MSG0205", Field(r.fileSystemName, sizeof r.fileSystemName));
  labels[3] = Labeled(text, "MSG0206", Size(r.totalBytes));
  // Otherwise both stay empty, since the record's figures for an unmounted volume (all used, none
  // free) are placeholders.
  if (SpaceKnown(item)) {
    labels[4] = Labeled(text, "MSG0207", Size(r.usedBytes));
    labels[5] = Labeled(text, "MSG0208", Size(r.freeBytes));
  }
  labels[6] = SourceProblemText(item, text);
  if (item.InImageFile()) labels[7] = Labeled(text, "MSG0209", item.imagePath);
  return labels;
}

SourceInfoLabels ImageGroupInfoTexts(const SourceItems& items, const TextLookup& text) {
  SourceInfoLabels labels;
  const std::vector<SourceItem*> images = items.Images();
  uint64_t total = 0;
  for (const SourceItem* image : images) {
    uint64_t bytes = 0;
    // An unreadable size adds nothing to the total, though the image is still counted in the
    // number of files below.
    if (GetFileSize64(image->imagePath, &bytes) == 0) total += bytes;
    // Only the first problem found is shown, under its file's name. Once it is set, the images
    // after it are no longer opened.
    if (labels[6].empty()) {
      const std::string problem = SourceProblemText(*image, text);
      if (!problem.empty()) labels[6] = Capped(GetPathFileName(image->imagePath) + ": " + problem, kRowChars);
    }
  }
  labels[0] = Labeled(text, "ImageFileCount", std::to_string(images.size()));
  labels[1] = Labeled(text, "MSG0210", Size(total));
  return labels;
}
