#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/device_file.h"
#include "platform/disk_registry.h"
#include "platform/text_encoding.h"
#include "platform/win_error.h"
#include "test_support.h"
#include "ui/sources/source_texts.h"

namespace {

TextLookup Table() {
  static const std::map<std::string, std::string, std::less<>> texts = {
      {"MSG0201", "Disk"},          {"MSG0202", "Removable disk"}, {"MSG0203", "Drive:"},
      {"MSG0204", "Label:"},        {"MSG0205", "File system:"},   {"MSG0206", "Size:"},
      {"MSG0207", "Used:"},         {"MSG0208", "Free:"},          {"MSG0209", "Image:"},
      {"MSG0210", "Image size:"},   {"ImageFileCount", "Images:"},
  };
  return [](std::string_view key) {
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  };
}

PartitionRecord Record(uint16_t letter, const char* label, const char* fs) {
  PartitionRecord r;
  r.driveLetter = letter;
  r.diskNumber = 0;
  CopyToCharField(r.volumeLabel, sizeof r.volumeLabel, label);
  CopyToCharField(r.fileSystemName, sizeof r.fileSystemName, fs);
  r.totalBytes = 3ull << 30;
  r.usedBytes = 1ull << 30;
  r.freeBytes = 2ull << 30;
  return r;
}

TEST(SourceTextsTest, PartitionNamesShowLettersOrRunningNumbersAndEscapeTheLabel) {
  const struct {
    uint16_t letter;
    const char* label;
    const char* want;
  } cases[] = {
      {'C', "DATA", "{f 5}{x 2}C:\\ DATA{/f}"},
      {3, "", "{f 5}{x 2}3:\\ {/f}"},
      {'/', "x", "{f 5}{x 2}47:\\ x{/f}"},  // a number that is a character is still a number
      {12, "{c #FF0000}<b>&", "{f 5}{x 2}12:\\ &#123;c #FF0000&#125;&lt;b&gt;&amp;{/f}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(PartitionNameText(Record(c.letter, c.label, "NTFS")), c.want);
  }
}

TEST(SourceTextsTest, InfoLabelsOfPartitionAndImage) {
  SourceItem partition;
  partition.record = Record(5, "", "FAT32");
  partition.diskError = winerr::kAccessDenied;
  const SourceInfoLabels p = SourceInfoTexts(partition, Table());
  EXPECT_EQ(p[0], "Drive: 5");
  EXPECT_EQ(p[1], "Label:") << "an empty label leaves the text alone";
  EXPECT_EQ(p[2], "File system: FAT32");
  EXPECT_EQ(p[3], "Size: 3.00 GB");
  EXPECT_EQ(p[4], "Used: 1.00 GB");
  EXPECT_EQ(p[5], "Free: 2.00 GB");
  EXPECT_EQ(p[6], DiskProblemText(winerr::kAccessDenied, Table())) << "why its disk cannot be read";

  ScratchDir dir;
  ASSERT_EQ(RunCommand("head -c 1536 /dev/zero > " + dir.File("a.img")), 0);
  SourceItem image;
  image.imagePath = dir.File("a.img");
  const SourceInfoLabels i = SourceInfoTexts(image, Table());
  EXPECT_EQ(i[0], "Image: " + dir.File("a.img"));
  EXPECT_EQ(i[1], "Image size: 1.50 KB");
  for (size_t n = 2; n < i.size(); ++n) EXPECT_EQ(i[n], "");
  image.imagePath = dir.File("gone.img");
  EXPECT_EQ(SourceInfoTexts(image, Table())[1], "Image size: 0 Bytes");
}

TEST(SourceTextsTest, RowsListDisksWithTheirSourcesThenTheImages) {
  OnlyRegisteredDisks registry;
  ScratchDir dir;
  ASSERT_EQ(RunCommand("truncate -s 64M " + dir.File("d.img") + " && truncate -s 1M '" +
                       dir.File("my <image>.img") + "'"), 0);
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(4, dir.File("d.img"), 512), 0);
  SourceItems items;
  items.Refresh(SourceRefreshKind::kFullBuild);
  items.AddImage(dir.File("my <image>.img"));
  const std::vector<SourceRow> rows = BuildSourceRows(items, Table());

  ASSERT_EQ(rows.size(), 4u);  // the disk, its one empty stretch, "Image File", the image
  EXPECT_EQ(rows[0].kind, SourceRowKind::kFixedDisk);
  EXPECT_EQ(rows[0].name, "{f 5}{x 5}{i physical_drive.png 1 0}{x 2}Disk 5{/f}");
  EXPECT_EQ(rows[0].diskNumber, 4u);
  EXPECT_FALSE(rows[0].HasItem());
  EXPECT_EQ(rows[1].level, 1);
  EXPECT_EQ(rows[1].item, items.Disks()[0].sources[0]);
  EXPECT_EQ(rows[1].icon, "file='drive.png' dest='28,0,50,24'");
  EXPECT_EQ(rows[1].size, "{f 5}64.00 MB{/f}");  // the whole disk, its last partial cylinder too
  EXPECT_EQ(rows[2].userData, "ImageFile");
  EXPECT_EQ(rows[2].name, "{f 7}{x 5}{i image_files.png 1 0}{x 2}Image File{/f}");
  EXPECT_EQ(rows[3].name, "{f 5}my &lt;image&gt;.img{/f}");
  EXPECT_EQ(rows[3].size, "{f 5}1.00 MB{/f}");
  EXPECT_EQ(rows[3].item, items.Images()[0]);
}

TEST(SourceTextsTest, DiskProblemsSayWhy) {
  EXPECT_EQ(DiskProblemText(0, Table(), false), "");
  EXPECT_NE(DiskProblemText(winerr::kAccessDenied, Table(), false).find("root rights"),
            std::string::npos);
  EXPECT_NE(DiskProblemText(winerr::kNoMediaInDrive, Table(), false).find("medium"), std::string::npos);
  EXPECT_NE(DiskProblemText(winerr::kIoDevice, Table(), false), "");
  const TextLookup german = [](std::string_view key) {
    return key == "DiskNoPermission" ? std::string("Keine Berechtigung") : std::string();
  };
  EXPECT_EQ(DiskProblemText(winerr::kAccessDenied, german, false), "Keine Berechtigung");
}

// With root rights already there (a container, a locked device), asking for them again helps
// nobody: the system's own reason is shown; so it is for every error without a text of ours.
TEST(SourceTextsTest, DiskProblemsWithRootRightsGiveTheSystemsReason) {
  const struct {
    int32_t error;
    bool root;
    const char* want;
  } cases[] = {
      {winerr::kAccessDenied, false,
       "No permission to read this disk: start the program with root rights (pkexec or sudo)."},
      {winerr::kAccessDenied, true, "The disk cannot be opened: Access is denied."},
      {winerr::kSharingViolation, true,
       "The disk cannot be opened: The process cannot access the file because it is being used "
       "by another process."},
      {winerr::kIoDevice, false,
       "The disk cannot be opened: The request could not be performed because of an I/O device "
       "error."},
      {winerr::kNoMediaInDrive, true, "No medium in the drive."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(DiskProblemText(c.error, Table(), c.root), c.want);
  }
}

// A volume that is not mounted has no used and free space the system knows: those labels stay
// empty instead of showing the whole size used and 0 bytes free. A mounted one, and an
// unallocated stretch (all free), show them.
TEST(SourceTextsTest, UsedAndFreeSpaceOnlyWhereKnown) {
  SourceItem partition;
  partition.record = Record(3, "DATA", "NTFS");
  partition.record->partitionType = 7;
  SourceInfoLabels labels = SourceInfoTexts(partition, Table());
  EXPECT_EQ(labels[3], "Size: 3.00 GB");
  EXPECT_EQ(labels[4], "");
  EXPECT_EQ(labels[5], "");
  partition.mounted = true;
  labels = SourceInfoTexts(partition, Table());
  EXPECT_EQ(labels[4], "Used: 1.00 GB");
  EXPECT_EQ(labels[5], "Free: 2.00 GB");
  SourceItem gap;
  gap.record = Record(4, "", "");
  gap.record->partitionType = 0;
  EXPECT_EQ(SourceInfoTexts(gap, Table())[5], "Free: 2.00 GB");
}

// An image of a whole disk with two partitions, a partition image (no table) and two images
// of one file name from two folders: every row tells its source apart.
TEST(SourceTextsTest, RowsOfImagesTellTheirSourcesApart) {
  OnlyRegisteredDisks registry;
  ScratchDir dir;
  ASSERT_EQ(RunCommand("mkdir -p " + dir.File("cards/a") + " " + dir.File("cards/b") + " " +
                       dir.File("x/cards/a") + " && cd " + dir.path() +
                       " && truncate -s 64M whole.img && printf 'label: dos\nstart=2048, "
                       "size=40960, type=c\nstart=43008, size=40960, type=c\n' | sfdisk -q "
                       "whole.img && mkfs.fat -F 32 -n PHOTOS --offset 2048 whole.img 20480 "
                       ">/dev/null 2>&1 && mkfs.fat -F 32 -n MUSIC --offset 43008 whole.img 20480 "
                       ">/dev/null && truncate -s 16M cards/a/card.img && mkfs.fat -F 16 -n "
                       "CARD cards/a/card.img >/dev/null && cp cards/a/card.img cards/b/card.img"
                       " && cp cards/a/card.img x/cards/a/card.img"),
            0);
  SourceItems items;
  SourceItem* whole = items.AddImage(dir.File("whole.img"));
  SourceItem* a = items.AddImage(dir.File("cards/a/card.img"));
  items.AddImage(dir.File("cards/b/card.img"));
  items.AddImage(dir.File("x/cards/a/card.img"));
  ASSERT_EQ(items.PartitionsOfImage(*whole).size(), 3u);  // two partitions and the free tail
  const std::vector<SourceRow> rows = BuildSourceRows(items, Table());
  std::vector<std::string> names;
  for (const SourceRow& row : rows) names.push_back(row.name);
  const std::vector<std::string> want = {
      "{f 7}{x 5}{i image_files.png 1 0}{x 2}Image File{/f}",
      "{f 5}whole.img{/f}",
      "{f 5}{x 2}1:\\ PHOTOS  {c #7A8599}whole.img{/c}{/f}",
      "{f 5}{x 2}2:\\ MUSIC  {c #7A8599}whole.img{/c}{/f}",
      "{f 5}{x 2}3:\\   {c #7A8599}whole.img{/c}{/f}",
      // .../x/cards/a also ends in cards/a: one folder more tells them apart
      "{f 5}card.img  {c #7A8599}\u2026/" + dir.path().substr(dir.path().rfind('/') + 1) +
          "/cards/a{/c}{/f}",
      "{f 5}card.img  {c #7A8599}\u2026/b{/c}{/f}",
      "{f 5}card.img  {c #7A8599}\u2026/x/cards/a{/c}{/f}",
  };
  EXPECT_EQ(names, want);
  // The partitions' file systems as before, the partition image's own now too.
  EXPECT_EQ(rows[2].type, "{f 5}FAT32{/f}");
  EXPECT_EQ(rows[1].type, "");
  EXPECT_EQ(rows[5].type, "{f 5}FAT{/f}");
  const SourceInfoLabels card = SourceInfoTexts(*a, Table());
  EXPECT_EQ(card[2], "Label: CARD");
  EXPECT_EQ(card[3], "File system: FAT");
  // A partition of an image names its image, and its space is not known.
  const SourceInfoLabels part = SourceInfoTexts(*items.PartitionsOfImage(*whole)[0], Table());
  EXPECT_EQ(part[0], "Drive: 1");
  EXPECT_EQ(part[3], "Size: 20.00 MB");
  EXPECT_EQ(part[4], "");
  EXPECT_EQ(part[5], "");
  EXPECT_EQ(part[7], "Image: " + dir.File("whole.img"));
}

// An image that cannot be opened says why, with the system's text, on its own facts and on
// those of the "Image File" row (which scans every image).
TEST(SourceTextsTest, AnImageThatCannotBeOpenedSaysWhy) {
  ScratchDir dir;
  ASSERT_EQ(RunCommand("head -c 3072 /dev/zero > " + dir.File("a.img") + " && head -c 1024 "
                       "/dev/zero > " + dir.File("b.img")), 0);
  SourceItems items;
  items.AddImage(dir.File("a.img"));
  SourceItem* b = items.AddImage(dir.File("b.img"));
  EXPECT_EQ(SourceInfoTexts(*b, Table())[6], "");
  SourceInfoLabels group = ImageGroupInfoTexts(items, Table());
  EXPECT_EQ(group[1], "Image size: 4.00 KB");
  EXPECT_EQ(group[6], "");
  ASSERT_EQ(std::remove(dir.File("b.img").c_str()), 0);
  const std::string why = "The image file cannot be opened: The system cannot find the file specified.";
  EXPECT_EQ(SourceInfoTexts(*b, Table())[6], why);
  group = ImageGroupInfoTexts(items, Table());
  EXPECT_EQ(group[0], "Images: 2");
  EXPECT_EQ(group[1], "Image size: 3.00 KB");
  EXPECT_EQ(group[6], "b.img: " + why);
  // The scan's own error says the same.
  EXPECT_EQ(ScanProblemText(*b, winerr::kFileNotFound, Table()), why);
}

// A link or a FIFO in the place of an image is refused in plain words, its path on a line of
// its own, where the system's reason would only say that it is a link or says nothing.
TEST(SourceTextsTest, AnImageThatIsNoFileSaysSo) {
  ScratchDir dir;
  ASSERT_EQ(RunCommand("head -c 4096 /dev/zero > " + dir.File("a.img") + " && mkfifo " + dir.File("f.img")), 0);
  SourceItems items;
  SourceItem* a = items.AddImage(dir.File("a.img"));
  ASSERT_EQ(std::remove(dir.File("a.img").c_str()), 0);
  ASSERT_EQ(RunCommand("ln -s /dev/zero " + dir.File("a.img")), 0);
  const std::string said = SourceInfoTexts(*a, Table())[6];
  EXPECT_NE(said.find("This is not an image file:\n" + dir.File("a.img") + "\nAn image file must be a regular file"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("not a link or a disk"), std::string::npos) << said;
  DeviceFile fifo;
  EXPECT_EQ(ImageChoiceRefusal(dir.File("f.img"), fifo.OpenImageFile(dir.File("f.img")), Table()),
            ImageChoiceRefusal(dir.File("f.img"), winerr::kStoppedOnSymlink, Table()));
  EXPECT_EQ(ImageChoiceRefusal(dir.File("f.img"), winerr::kFileNotFound, Table()), "");
}

}  // namespace
